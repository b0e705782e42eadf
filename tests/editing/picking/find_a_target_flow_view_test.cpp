// The photo-picking screen on the headless host: picks become one `photoPicked` each and the
// selection is reset, items without identifier are dropped, the progress message replaces the
// picker, the two alerts follow the model's state and send their actions, the settings page
// opens only when the system can open it, and the state and actions log their events.
#include "app/design/palette.h"
#include "app/design/view_model_action_analytics_decorator.h"
#include "editing/picking/find_a_target_flow_view.h"
#include "platform/concurrency/main_executor.h"
#include "tests/support/recording_analytics.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ui::AnyView;
using ui::Query;
using vx::FindATargetFlowViewAction;
using vx::FindATargetFlowViewState;
using Item = ph::PhotosPickerItem;
using Kind = FindATargetFlowViewAction::Kind;

/// A model that records what it is sent and changes its state only when the test says so, or
/// as the flow's own model does when `clearsOnActions` is set.
class RecordingPickingModel final : public vx::FindATargetFlowViewModel {
public:
    FindATargetFlowViewState state() const override { return state_.value(); }
    // Every action is recorded first, even when `clearsOnActions` is off. A photoPicked action
    // leaves the state alone in both modes.
    void send(FindATargetFlowViewAction action) override {
        sent.push_back(action);
        // What the application opened by the time the model handled the action.
        openedWhenSent.push_back(ui::Application::shared().openedURLs().size());
        if (!clearsOnActions)
            return;
        if (action.kind == Kind::clearError)
            state_.modify([](FindATargetFlowViewState& s) { s.errorMessage.reset(); });
        // Both buttons of the access alert end it, so both actions clear the same flag.
        if (action.kind == Kind::clearAccessMessage || action.kind == Kind::goToAccessSettings)
            state_.modify(
                [](FindATargetFlowViewState& s) { s.showCannotAccessImageMessage = false; });
    }
    // Changes the state as the flow would, without an action, so the screen learns of it only
    // through the published value.
    void change(const std::function<void(FindATargetFlowViewState&)>& f) { state_.modify(f); }

    // When off, the state stays as the test set it, whatever the screen sends.
    bool clearsOnActions = true;
    std::vector<FindATargetFlowViewAction> sent;
    // Runs parallel to `sent`: entry i is the number of URLs already opened when action i arrived,
    // so 0 means the action came before any opening.
    std::vector<std::size_t> openedWhenSent;

private:
    // Starts quiet: not loading, no error and no access alert.
    combine::Published<FindATargetFlowViewState> state_{
        *this, FindATargetFlowViewState{"select_photo_body", false, std::nullopt, false}};
};

class FindATargetFlowViewTest : public ::testing::Test {
protected:
    // The application object is shared by the whole process, so opened URLs and openable schemes
    // would otherwise carry over from one test to the next.
    void SetUp() override { ui::Application::shared().reset(); }
    void TearDown() override {
        // Drained before the reset, so that anything queued work does to the application is wiped
        // too.
        concurrency::MainExecutor::shared().drain();
        ui::Application::shared().reset();
    }

    /// The screen over `model`, with a plain picker as its content; the content's binding is
    /// kept so the test can read what the picker's selection holds.
    AnyView makeScreen() {
        // The closures capture copies of the shared pointers and not `this`. A screen therefore
        // keeps the model that was current when it was made, even if a test later replaces
        // `model`.
        auto m = model;
        auto made = modelsMade;
        auto seen = contentSelection;
        return AnyView(vx::FindATargetFlowView<>(
            [m, made]() -> std::shared_ptr<vx::FindATargetFlowViewModel> {
                // Counts calls of the factory, which shows whether the screen asks for its model
                // more than once.
                ++*made;
                return m;
            },
            [seen](vx::FindATargetFlowView<>::Selection selection) {
                *seen = selection;
                return AnyView(ui::PhotosPicker<Item>(selection, ui::Text::verbatim("pick")));
            }));
    }

    // Looked up anew for each pick, because an update of the screen may replace the node.
    static const ui::Node& pickerOf(const ui::HeadlessHost& host) {
        return host.find(Query::kind("PhotosPicker"));
    }

    std::shared_ptr<RecordingPickingModel> model = std::make_shared<RecordingPickingModel>();
    std::shared_ptr<int> modelsMade = std::make_shared<int>(0);
    // Holds a default binding until the content closure has run, so read it only after a host has
    // shown the screen.
    std::shared_ptr<vx::FindATargetFlowView<>::Selection> contentSelection =
        std::make_shared<vx::FindATargetFlowView<>::Selection>();
};

TEST_F(FindATargetFlowViewTest, EachPickSendsOnePhotoPickedAndResetsTheSelection) {
    // The host is local to the test body, so it is gone before TearDown drains the executor and
    // resets the application.
    ui::HeadlessHost host(makeScreen());
    EXPECT_TRUE(model->sent.empty()) << "nothing is sent on appearing";

    // The same photo twice in a row: the reset makes the second pick a change again.
    for (int pick = 1; pick <= 2; ++pick) {
        host.pick(pickerOf(host), Item::fromData({1, 2, 3}, "photo-1"));
        host.drain();
        // Expects 1 after the first pick and 2 after the second. If the reset were itself sent as
        // a pick, the count would be too high.
        ASSERT_EQ(model->sent.size(), static_cast<std::size_t>(pick));
        const auto& action = model->sent.back();
        EXPECT_EQ(action.kind, Kind::photoPicked);
        ASSERT_NE(action.photoSelection, nullptr);
        EXPECT_EQ(action.photoSelection->itemIdentifier(), "photo-1");
        // Read through the binding the picker was given, so this is the selection the picker
        // itself sees.
        EXPECT_FALSE(contentSelection->get().has_value()) << "after pick " << pick;
    }
    // Compares pointers: both carry the identifier "photo-1" but are separate objects.
    EXPECT_NE(model->sent[0].photoSelection, model->sent[1].photoSelection)
        << "every pick is a selection of its own";
    EXPECT_EQ(host.alert(), nullptr);
    EXPECT_EQ(*modelsMade, 1);
}

TEST_F(FindATargetFlowViewTest, AnItemWithoutIdentifierIsDroppedAndTheNextPickWorks) {
    ui::HeadlessHost host(makeScreen());
    // No identifier is passed here, unlike in the other picks.
    host.pick(pickerOf(host), Item::fromData({1, 2, 3}));
    host.drain();
    EXPECT_TRUE(model->sent.empty());
    // The selection is reset even though nothing was sent, so a dropped item does not stay
    // selected.
    EXPECT_FALSE(contentSelection->get().has_value());
    EXPECT_EQ(host.alert(), nullptr);
    EXPECT_TRUE(host.exists(Query::kind("PhotosPicker")));

    host.pick(pickerOf(host), Item::fromData({4}, "photo-2"));
    host.drain();
    ASSERT_EQ(model->sent.size(), 1u);
    EXPECT_EQ(model->sent[0].photoSelection->itemIdentifier(), "photo-2");
}

TEST_F(FindATargetFlowViewTest, AQuietModelShowsOnlyTheContent) {
    ui::HeadlessHost host(makeScreen());
    host.drain();
    const ui::Node& stack = host.find(Query::kind("VStack"));
    EXPECT_EQ(stack.primitive<ui::StackImpl>()->alignment.horizontal,
              ui::HorizontalAlignment::center);
    // No spacing is set, which leaves the distance to the stack's default.
    EXPECT_FALSE(stack.primitive<ui::StackImpl>()->spacing.has_value());
    EXPECT_TRUE(host.exists(Query::kind("PhotosPicker")));
    EXPECT_FALSE(host.exists(Query::kind("ProgressView")));
    EXPECT_EQ(host.alert(), nullptr);
}

TEST_F(FindATargetFlowViewTest, WhileLoadingTheProgressMessageReplacesThePicker) {
    ui::HeadlessHost host(makeScreen());
    model->change([](FindATargetFlowViewState& s) { s.showLoading = true; });
    host.drain();
    EXPECT_FALSE(host.exists(Query::kind("PhotosPicker"))) << "no picks while loading";
    const ui::Node& progress = host.find(Query::kind("ProgressView"));
    EXPECT_TRUE(host.exists(Query::key("face_search_progress_message")));
    // The tint is read from the environment because it may be set on an enclosing view and
    // inherited.
    EXPECT_EQ(progress.environment().tint, vx::colors::vxAccent());
    const auto* frame = progress.modifier<ui::FrameModifier>();
    ASSERT_NE(frame, nullptr);
    // Unbounded in both directions, so the message takes up all the space offered and not just its
    // own size.
    EXPECT_EQ(frame->bounds.maxWidth, ui::infinity);
    EXPECT_EQ(frame->bounds.maxHeight, ui::infinity);
    const auto* background = progress.modifier<ui::BackgroundStyleModifier>();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->style, ui::ShapeStyle(vx::colors::vxBackground()));
    // The colour runs under the safe areas on every side.
    EXPECT_EQ(background->ignoresSafeAreaEdges, ui::Edges::all());

    model->change([](FindATargetFlowViewState& s) { s.showLoading = false; });
    host.drain();
    EXPECT_TRUE(host.exists(Query::kind("PhotosPicker")));
    EXPECT_FALSE(host.exists(Query::kind("ProgressView")));
}

TEST_F(FindATargetFlowViewTest, TheErrorAlertShowsTheMessageSendsClearErrorAndComesBack) {
    ui::HeadlessHost host(makeScreen());
    // The second round shows that the alert can appear again after being dismissed, with the new
    // message and not the old one.
    for (const std::string message : {"first_error", "second_error"}) {
        model->change([&](FindATargetFlowViewState& s) { s.errorMessage = message; });
        host.drain();
        ui::Node* alert = host.alert();
        ASSERT_NE(alert, nullptr) << message;
        EXPECT_EQ(alert->primitive<ui::AlertImpl>()->title, ui::TextContent::key(message));
        EXPECT_EQ(host.findAll(Query::kind("Button"), *alert).size(), 1u);
        host.tap(Query::key("ok"));
        host.drain();
        EXPECT_EQ(host.alert(), nullptr);
        ASSERT_FALSE(model->sent.empty());
        EXPECT_EQ(model->sent.back().kind, Kind::clearError);
        // The model drops the message on clearError, so the next round starts from a state without
        // an error.
        EXPECT_FALSE(model->state().errorMessage.has_value());
    }
    // One action per round: closing the alert sends nothing beyond the button's own clearError.
    EXPECT_EQ(model->sent.size(), 2u);
}

TEST_F(FindATargetFlowViewTest, TheCannotAccessAlertCancelsOrOpensTheSettingsPage) {
    // Each case names the button to tap, the action it must send, and the URLs that must be open
    // afterwards.
    struct Case {
        const char* name;
        const char* button;
        Kind sent;
        bool systemCanOpen;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"cancel", "cancel", Kind::clearAccessMessage, true, {}},
        {"open settings",
         "cannot_access_image_alert_open_settings",
         Kind::goToAccessSettings,
         true,
         {ui::Application::openSettingsURLString}},
        {"system cannot open",
         "cannot_access_image_alert_open_settings",
         Kind::goToAccessSettings,
         false,
         {}},
    };
    for (const Case& c : cases) {
        // Also restores the openable schemes, so a case that removes them cannot affect another.
        ui::Application::shared().reset();
        // With no openable scheme the settings URL is refused: the action is still sent, but
        // nothing opens.
        if (!c.systemCanOpen)
            ui::Application::shared().setOpenableSchemes({});
        // A new model per case keeps `sent` down to this case's single action. It must be replaced
        // before makeScreen(), which captures the current one.
        model = std::make_shared<RecordingPickingModel>();
        ui::HeadlessHost host(makeScreen());
        model->change([](FindATargetFlowViewState& s) { s.showCannotAccessImageMessage = true; });
        host.drain();
        ui::Node* alert = host.alert();
        ASSERT_NE(alert, nullptr) << c.name;
        EXPECT_EQ(alert->primitive<ui::AlertImpl>()->title,
                  ui::TextContent::key("cannot_access_image_alert_message"));
        auto buttons = host.findAll(Query::kind("Button"), *alert);
        ASSERT_EQ(buttons.size(), 2u) << c.name;
        EXPECT_EQ(host.text(*buttons[0]), "cancel");
        EXPECT_EQ(host.text(*buttons[1]), "cannot_access_image_alert_open_settings");

        host.tap(Query::key(c.button));
        host.drain();
        EXPECT_EQ(host.alert(), nullptr) << c.name;
        ASSERT_EQ(model->sent.size(), 1u) << c.name;
        EXPECT_EQ(model->sent[0].kind, c.sent) << c.name;
        // In the "open settings" case one URL is open at the end, yet the count was still 0 when
        // the model received the action.
        EXPECT_EQ(model->openedWhenSent[0], 0u) << c.name << ": the action goes first";
        EXPECT_EQ(ui::Application::shared().openedURLs(), c.opened) << c.name;
    }
}

TEST_F(FindATargetFlowViewTest, TheCannotAccessAlertIgnoresAChangeToFalse) {
    // With clearing off, only the test's own changes touch the state.
    model->clearsOnActions = false;
    ui::HeadlessHost host(makeScreen());
    model->change([](FindATargetFlowViewState& s) { s.showCannotAccessImageMessage = true; });
    host.drain();
    ASSERT_NE(host.alert(), nullptr);
    model->change([](FindATargetFlowViewState& s) { s.showCannotAccessImageMessage = false; });
    host.drain();
    // The change to true opens the alert, but the change back does not close it, so the alert does
    // not simply mirror the flag.
    EXPECT_NE(host.alert(), nullptr) << "only the alert's buttons close it";
    EXPECT_TRUE(model->sent.empty());
}

// A parent evaluated again builds a new screen value; the first model stays.
struct RebuildingParent : ui::View<RebuildingParent> {
    // Called from body(), so every evaluation of the parent yields a new screen value.
    std::function<AnyView()> makeScreen;
    ui::State<int> generation{0};
    AnyView body() const {
        // The button's closure needs its own copy of the state handle; setting through it changes
        // the same stored number.
        auto g = generation;
        // The number in the title lets a test see that the body really was evaluated again:
        // tapping "rebuild 0" yields "rebuild 1".
        return ui::VStack({ui::Button(ui::Text::verbatim("rebuild " + std::to_string(g.get())),
                                      [g] { g.set(g.get() + 1); }),
                           makeScreen()});
    }
};

TEST_F(FindATargetFlowViewTest, TheModelIsMadeOnceWhateverTheParentRebuilds) {
    auto make = [this] { return makeScreen(); };
    // The empty braces initialise the View base, `make` fills `makeScreen`, and `generation` keeps
    // its default of 0.
    ui::HeadlessHost host(AnyView(RebuildingParent{{}, make}));
    host.tap(Query::verbatim("rebuild 0"));
    host.tap(Query::verbatim("rebuild 1"));
    EXPECT_TRUE(host.exists(Query::verbatim("rebuild 2")));
    // Two taps mean at least three screen values, but the factory ran only for the first.
    EXPECT_EQ(*modelsMade, 1);
}

// ---------------------------------------------------------------------------------------------
// Analytics events

TEST(FindATargetFlowAnalyticsTest, StatesAndActionsLogTheirEvents) {
    struct StateCase {
        FindATargetFlowViewState state;
        vx::testing::RecordingEventLogger::Event event;
    };
    // Shows the precedence: loading wins even with an error and the access flag set, and an error
    // wins over ready. The access flag has no event of its own, so the last case logs ready.
    const StateCase states[] = {
        {{"select_photo_body", true, "oops", true}, {"selectPhotoFlow_s_loading", std::nullopt}},
        {{"select_photo_body", false, "oops", false},
         {"selectPhotoFlow_s_error", vx::AnalyticsParameters{{"content", std::string("oops")}}}},
        {{"select_photo_body", false, std::nullopt, true},
         {"selectPhotoFlow_s_ready", std::nullopt}},
    };
    for (const StateCase& c : states) {
        // A new logger per case, so comparing with a one-element list also proves that nothing
        // else was logged.
        vx::testing::RecordingEventLogger logger;
        c.state.logAnalyticsEvent(logger);
        EXPECT_EQ(logger.events(), std::vector{c.event}) << c.state;
    }

    struct ActionCase {
        FindATargetFlowViewAction action;
        const char* name;
    };
    // An item without data is enough, since logging the action does not need the photo's content.
    const auto selection = vx::PickerPhotoSelection::make(Item::empty("photo-1"));
    // The logged name is not always the action's: clearAccessMessage is logged as
    // cancelAccessMessage.
    const ActionCase actions[] = {
        {FindATargetFlowViewAction::photoPicked(selection), "selectPhotoFlow_a_photoPicked"},
        {FindATargetFlowViewAction::clearError(), "selectPhotoFlow_a_clearError"},
        {FindATargetFlowViewAction::clearAccessMessage(), "selectPhotoFlow_a_cancelAccessMessage"},
        {FindATargetFlowViewAction::goToAccessSettings(), "selectPhotoFlow_a_goToAccessSettings"},
    };
    for (const ActionCase& c : actions) {
        vx::testing::RecordingEventLogger logger;
        c.action.logAnalyticsEvent(logger);
        // No action carries parameters, so the picked photo's identifier does not appear in the
        // event.
        EXPECT_EQ(logger.events(),
                  (std::vector<vx::testing::RecordingEventLogger::Event>{{c.name, std::nullopt}}));
    }
}

TEST_F(FindATargetFlowViewTest, ADecoratedModelLogsThePickBeforeTheModelHandlesIt) {
    auto logger = std::make_shared<vx::testing::RecordingEventLogger>();
    // The decorator wraps the fixture's model, so the test can still change that model directly
    // while the screen sees only the decorator.
    auto decorated =
        vx::ViewModelActionAnalyticsDecorator<RecordingPickingModel>::make(model, logger);
    auto seen = contentSelection;
    // Built by hand because makeScreen() would give the screen the undecorated model.
    ui::HeadlessHost host(AnyView(vx::FindATargetFlowView<>(
        [decorated]() -> std::shared_ptr<vx::FindATargetFlowViewModel> { return decorated; },
        [seen](vx::FindATargetFlowView<>::Selection selection) {
            *seen = selection;
            return AnyView(ui::PhotosPicker<Item>(selection, ui::Text::verbatim("pick")));
        })));
    host.pick(pickerOf(host), Item::fromData({1}, "photo-1"));
    host.drain();
    // Only the action is logged: the initial state produces no event, and this model does not
    // change its state on a pick.
    EXPECT_EQ(logger->names(), std::vector<std::string>{"selectPhotoFlow_a_photoPicked"});
    ASSERT_EQ(model->sent.size(), 1u);

    // Changed on the inner model, so the alert can appear only if the decorator forwards the
    // change.
    model->change([](FindATargetFlowViewState& s) { s.errorMessage = "oops"; });
    host.drain();
    ASSERT_NE(host.alert(), nullptr) << "the decorator passes the model's changes on";
    host.tap(Query::key("ok"));
    host.drain();
    // Ready follows clearError because the model's handling of that action is what removes the
    // error, so the action was logged before its effect.
    EXPECT_EQ(logger->names(), (std::vector<std::string>{
                                   "selectPhotoFlow_a_photoPicked", "selectPhotoFlow_s_error",
                                   "selectPhotoFlow_a_clearError", "selectPhotoFlow_s_ready"}));
}

} // namespace
