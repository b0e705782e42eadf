// The settings screen as a person uses it: one checkmark that follows the taps, the dividers of
// each card, the switch that ends where the model read back, one action per control, the share
// row, the version line, the delayed scroll to the saving card, and the acknowledgements text.
#include "app/settings/settings_view.h"
#include "platform/concurrency/clock.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/markdown.h"
#include "platform/foundation/string_format.h"
#include "tests/app/settings/settings_fixtures.h"
#include "tests/support/manual_clock.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ui::Query;
using vx::SaveMethod;
using vx::SettingsView;
using vx::SettingsViewAction;
using vx::SettingsViewState;

// Records the actions; a save-method choice is applied, a privacy flip is refused, as a store
// that keeps nothing would.
class RecordingSettingsModel final : public SettingsView::Model {
public:
    SettingsViewState state() const override { return state_.value(); }
    // The action is recorded before the state is touched, so a refused privacy flip still appears
    // in the list while the state keeps its old value. Kinds other than these two are recorded and
    // change nothing.
    void send(SettingsViewAction action) override {
        actions.push_back(action);
        if (action.kind == SettingsViewAction::Kind::selectSaveMethod)
            state_.modify([&](SettingsViewState& s) { s.saveMethod = action.method; });
        if (action.kind == SettingsViewAction::Kind::togglePrivacyMode && acceptsPrivacyMode)
            state_.modify([&](SettingsViewState& s) { s.isPrivacyModeEnabled = action.isOn; });
    }
    std::vector<SettingsViewAction> actions;
    // True by default, so a flip is applied; setting it to false makes this model behave like a
    // store that loses the write.
    bool acceptsPrivacyMode = true;

private:
    // Tied to this object so that a change made through modify is announced to the screen watching
    // the model.
    combine::Published<SettingsViewState> state_{*this, {}};
};

// The clock moves only when a test advances it, so delays cost no real time. Views hold its
// address, which works because each host is local to a test and goes before the fixture does.
class SettingsViewTest : public vx::testing::SettingsFixture {
protected:
    std::shared_ptr<RecordingSettingsModel> model = std::make_shared<RecordingSettingsModel>();
    concurrency::ManualClock clock;
};

// The filled symbol marks the chosen row; the other rows show a plain "circle".
std::vector<ui::Node*> checkmarks(ui::HeadlessHost& host) {
    return host.findAll(Query::systemImage("checkmark.circle.fill"));
}

// The save-method button around the title of `key`.
const ui::Node& rowButton(ui::HeadlessHost& host, const char* key) {
    // Starts at the title text and climbs through the parents to the first button, since the tap
    // target and the selected trait belong to the row, not to the text.
    const ui::Node* node = &host.find(Query::key(key));
    while (node && node->kind() != "Button")
        node = node->parent();
    EXPECT_NE(node, nullptr) << key;
    return *node;
}

// After each tap the same choice must show in three places: the action sent, the single checkmark
// and the trait read by accessibility.
TEST_F(SettingsViewTest, ExactlyOneChoiceIsCheckedAndTheCheckFollowsTheTap) {
    ui::HeadlessHost host(ui::AnyView(SettingsView(model, false, &clock)));
    const struct {
        const char* key;
        SaveMethod method;
    } choices[] = {{"save_method_new_today", SaveMethod::newPhotoToday},
                   {"save_method_new_original_date", SaveMethod::newPhotoOriginalDate},
                   {"save_method_edit_original", SaveMethod::editOriginal}};
    // Two empty circles among three rows mean that one row is already checked before the first
    // tap.
    EXPECT_EQ(host.findAll(Query::systemImage("circle")).size(), 2u);

    // From the last row to the first, so each tap chooses a different method from the tap before
    // it.
    for (const auto& choice : {choices[2], choices[1], choices[0]}) {
        SCOPED_TRACE(choice.key);
        host.tap(Query::key(choice.key));
        // Stops here if the tap sent nothing, because calling back on an empty vector is
        // undefined.
        ASSERT_FALSE(model->actions.empty());
        EXPECT_EQ(model->actions.back(), SettingsViewAction::selectSaveMethod(choice.method));
        auto checked = checkmarks(host);
        ASSERT_EQ(checked.size(), 1u);
        // The checkmark sits in the tapped row, and only that row reads as selected.
        for (const auto& other : choices) {
            const ui::Node& button = rowButton(host, other.key);
            // The search is limited to this button's subtree, so a checkmark in another row does
            // not count.
            bool inRow = !host.findAll(Query::systemImage("checkmark.circle.fill"), button).empty();
            EXPECT_EQ(inRow, other.method == choice.method) << other.key;
            // A row may offer several accessibility elements, so it counts as selected if at least
            // one of them carries the trait.
            auto elements = host.accessibilityElements(&button);
            bool selected = false;
            for (const auto& element : elements)
                selected |= element.traits.contains(ui::AccessibilityTraits::isSelected());
            EXPECT_EQ(selected, other.method == choice.method) << other.key;
        }
    }
    // Three taps give three actions in all, so no tap sends its choice twice.
    EXPECT_EQ(model->actions.size(), 3u);
}

TEST_F(SettingsViewTest, EachCardHasTwoDividers) {
    ui::HeadlessHost host(ui::AnyView(SettingsView(model, false, &clock)));
    // The card is found by the same id that the delayed scroll uses as its target.
    const ui::Node& saving = host.find(Query::id(std::string("saving")));
    auto savingDividers = host.findAll(Query::identifier("settings_row_divider"), saving);
    EXPECT_EQ(savingDividers.size(), 2u);
    // The count covers the whole screen: four less the two in the saving card leaves two for the
    // other cards together.
    EXPECT_EQ(host.findAll(Query::identifier("settings_row_divider")).size(), 4u)
        << "two in the saving card, two in the feedback card, none in the privacy card";
}

TEST_F(SettingsViewTest, PrivacySwitchSendsOneToggleAndShowsWhatTheModelReadBack) {
    // Each pass gets a new model and host, so the switch starts off both times and the one
    // recorded action is this pass's own.
    for (bool accepts : {true, false}) {
        SCOPED_TRACE(accepts ? "accepted" : "refused");
        auto screenModel = std::make_shared<RecordingSettingsModel>();
        screenModel->acceptsPrivacyMode = accepts;
        ui::HeadlessHost host(ui::AnyView(SettingsView(screenModel, false, &clock)));
        host.toggle(host.find(Query::kind("Toggle")));
        // Lets the screen settle after the send, so that the switch is read as it ends up and not
        // as it was during the tap.
        host.drain();
        ASSERT_EQ(screenModel->actions.size(), 1u);
        EXPECT_EQ(screenModel->actions[0], SettingsViewAction::togglePrivacyMode(true));
        // Looked up again after the drain, so this is the switch of the current tree.
        const auto* toggle = host.find(Query::kind("Toggle")).primitive<ui::ToggleImpl>();
        ASSERT_NE(toggle, nullptr);
        // In the refused pass the action asked for true but the switch ends at false: it follows
        // the model's state, not the finger.
        EXPECT_EQ(toggle->isOn.get(), accepts);
    }
}

TEST_F(SettingsViewTest, EveryControlSendsItsAction) {
    // The share row is left out because it sends the model no action; it has a test of its own.
    const struct {
        const char* key;
        SettingsViewAction action;
    } controls[] = {
        {"feedback_rate", SettingsViewAction::rateApp()},
        {"feedback_contact", SettingsViewAction::contactUs()},
        {"privacy_policy", SettingsViewAction::goToPrivacyPolicy()},
        {"licenses", SettingsViewAction::goToAttribution()},
        {"save_method_new_original_date",
         SettingsViewAction::selectSaveMethod(SaveMethod::newPhotoOriginalDate)},
    };
    ui::HeadlessHost host(ui::AnyView(SettingsView(model, false, &clock)));
    for (const auto& control : controls) {
        SCOPED_TRACE(control.key);
        // Emptied before each tap, so the comparison below demands exactly one action and the
        // right one.
        model->actions.clear();
        host.tap(Query::key(control.key));
        EXPECT_EQ(model->actions, std::vector<SettingsViewAction>{control.action});
    }
}

// Sharing is done by the screen itself: the host records the share, and the model hears nothing of
// it.
TEST_F(SettingsViewTest, ShareRowSharesTheProductPageAndSendsNothing) {
    ui::HeadlessHost host(ui::AnyView(SettingsView(model, false, &clock)));
    host.tap(Query::key("share_the_app"));
    ASSERT_EQ(host.shares().size(), 1u);
    // The shared item is the plain product page, not the link that opens the review form.
    EXPECT_EQ(host.shares()[0].item, vx::SettingsConfiguration::standard().productPageURL());
    EXPECT_EQ(host.shares()[0].subject, "share_message");
    EXPECT_EQ(host.shares()[0].message, "share_message");
    EXPECT_TRUE(model->actions.empty());
}

TEST_F(SettingsViewTest, SectionTitlesAreHeadersInUpperCase) {
    ui::HeadlessHost host(ui::AnyView(SettingsView(model, false, &clock)));
    for (const char* key :
         {"settings_section_saving", "settings_section_privacy", "settings_section_feedback"}) {
        SCOPED_TRACE(key);
        const ui::Node& title = host.find(Query::key(key));
        // The upper case is a setting in the title's environment. The text keeps its key, which is
        // why the query by key still finds it.
        EXPECT_EQ(title.environment().textCase,
                  std::optional<ui::TextCase>(ui::TextCase::uppercase));
        bool header = false;
        for (const auto& element : host.accessibilityElements(&title))
            header |= element.traits.contains(ui::AccessibilityTraits::isHeader());
        EXPECT_TRUE(header);
    }
    EXPECT_TRUE(host.exists(Query::key("feedback_description")));
}

// A missing build shows as "?", and so does one that is not a string. Without a version the whole
// text is a single "?".
TEST_F(SettingsViewTest, VersionTextJoinsVersionAndBuildOnlyWhenTheyDiffer) {
    using Dictionary = foundation::PropertyListValue::Dictionary;
    // An empty optional stands for no dictionary at all and is passed as a null pointer, which
    // keeps it apart from a dictionary with nothing in it.
    const struct {
        const char* name;
        std::optional<Dictionary> info;
        const char* expected;
    } cases[] = {
        {"equal", Dictionary{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "2.1"}},
         "2.1"},
        {"build differs",
         Dictionary{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "57"}}, "2.1 (57)"},
        {"no build", Dictionary{{"CFBundleShortVersionString", "2.1"}}, "2.1 (?)"},
        {"build not a string",
         Dictionary{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", 57}}, "2.1 (?)"},
        {"no dictionary", std::nullopt, "?"},
        {"empty dictionary", Dictionary{}, "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Dereferencing and then taking the address gives a plain pointer to the dictionary inside
        // the optional; the row outlives the call.
        EXPECT_EQ(SettingsView::versionText(c.info ? &*c.info : nullptr), c.expected);
    }
}

TEST_F(SettingsViewTest, FooterShowsTheVersionLineAndTheSameDotInEveryLanguage) {
    ui::HostOptions options;
    // Uses the app's real texts and formats them, so the version line can be compared as a person
    // would read it.
    options.localizer = [](const std::string& key,
                           const std::vector<foundation::FormatArgument>& arguments) {
        return foundation::formatString(foundation::localized(key), arguments);
    };
    ui::HeadlessHost host(ui::AnyView(SettingsView(model, false, &clock)), options);
    // The node is still found by its key, while its text is the formatted result. The expected
    // line is built from the same format and the same version text.
    EXPECT_EQ(host.text(host.find(Query::key("settings_version_format"))),
              foundation::format(foundation::localized("settings_version_format"),
                                 SettingsView::versionText()));
    EXPECT_TRUE(host.exists(Query::asset("erase_spray_can")));

    // Every key now gives the same word, so whatever still reads as before did not go through the
    // localizer.
    host.setLocalizer([](const std::string&, const std::vector<foundation::FormatArgument>&) {
        return std::string("Übersetzt");
    });
    // The dot between the links is fixed text, so no language can replace it.
    EXPECT_TRUE(host.exists(Query::verbatim("\u00B7")));
}

TEST_F(SettingsViewTest, WithoutFocusTheScreenNeverScrollsByItself) {
    ui::HeadlessHost host(ui::AnyView(SettingsView(model, false, &clock)));
    // Draining before the clock moves lets the work started by showing the screen run, so a wait
    // would already be registered.
    host.drain();
    // Far longer than the quarter second after which the focused screen scrolls.
    clock.advance(5s);
    host.drain();
    EXPECT_FALSE(ui::scrollTargetOf(host.find(Query::kind("ScrollView"))));
    // With nothing pending, no wait is left that could scroll the screen later.
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(SettingsViewTest, WithFocusTheScreenScrollsToSavingAnimatedAfterAQuarterSecond) {
    ui::HeadlessHost host(ui::AnyView(SettingsView(model, true, &clock)));
    // The wait has to begin before the clock is advanced; otherwise it would count from a later
    // moment and the times below would be off.
    host.drain();
    // 240 ms is just short of the delay, so no scroll may have happened yet. The 10 ms added below
    // make exactly 250.
    clock.advance(240ms);
    host.drain();
    EXPECT_FALSE(ui::scrollTargetOf(host.find(Query::kind("ScrollView"))));

    clock.advance(10ms);
    host.drain();
    auto target = ui::scrollTargetOf(host.find(Query::kind("ScrollView")));
    // The target is optional and is read through from here on, so a missing scroll ends the test
    // at this line.
    ASSERT_TRUE(target);
    EXPECT_EQ(target->identity, ui::AnyKey::of(std::string("saving")));
    EXPECT_EQ(target->anchor, std::optional<ui::UnitPoint>(ui::UnitPoint::top()));
    EXPECT_EQ(target->animation, std::optional<ui::Animation>(ui::Animation::defaultAnimation()));
    // The scroll happens once, not again on a later redraw.
    EXPECT_EQ(target->count, 1);
}

// Shows the settings screen until "hide" is tapped.
struct Presenter : ui::View<Presenter> {
    std::shared_ptr<SettingsView::Model> model;
    // Not owned: the clock must outlive each host that shows this view.
    concurrency::Clock* clock;
    ui::State<bool> shows{true};
    ui::AnyView body() const {
        // The button works on a copy of the state, and setting that copy still redraws this body,
        // which then leaves out the settings screen.
        return ui::VStack({
            ui::Button(ui::Text::verbatim("hide"), [s = shows] { s.set(false); }),
            ui::when(shows.get(), ui::AnyView(SettingsView(model, true, clock))),
        });
    }
};

TEST_F(SettingsViewTest, ClosingBeforeTheScrollCausesNoError) {
    // The first braces are for the view base class; the shown flag keeps its default of true.
    ui::HeadlessHost host(ui::AnyView(Presenter{{}, model, &clock}));
    host.drain();
    // The clock has not moved yet, so the screen closes while its quarter-second wait is still
    // running.
    host.tap(Query::verbatim("hide"));
    host.drain();
    EXPECT_FALSE(host.exists(Query::kind("ScrollView")));
    // Well past the delay, so a wait that had survived the screen would fire now, with no scroll
    // view left to act on.
    clock.advance(1s);
    host.drain();
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(SettingsViewTest, KeepsTheFirstModelAcrossRedraws) {
    // A parent that hands over a different model on its second drawing, as happens when a caller
    // makes a new one each time it redraws.
    struct Parent : ui::View<Parent> {
        std::shared_ptr<RecordingSettingsModel> first;
        std::shared_ptr<RecordingSettingsModel> second;
        concurrency::Clock* clock;
        ui::State<int> generation{0};
        ui::AnyView body() const {
            // The button keeps a copy of the state and raises the number through it. At 0 the body
            // passes the first model, from 1 on the second.
            auto g = generation;
            return ui::VStack({
                ui::Button(ui::Text::verbatim("redraw"), [g] { g.set(g.get() + 1); }),
                ui::AnyView(SettingsView(g.get() == 0 ? first : second, false, clock)),
            });
        }
    };
    auto second = std::make_shared<RecordingSettingsModel>();
    ui::HeadlessHost host(ui::AnyView(Parent{{}, model, second, &clock}));
    host.tap(Query::verbatim("redraw"));
    host.tap(Query::key("feedback_rate"));
    // The tap after the redraw reaches the model from the first drawing, so the screen does not
    // swap its model when its parent passes another.
    EXPECT_EQ(model->actions.size(), 1u);
    EXPECT_TRUE(second->actions.empty());
}

TEST(SettingsStringsTest, EveryKeyOfTheScreenHasAText) {
    // A key without a text comes back as itself, so a result that differs from the key proves
    // there is one. The list is kept by hand: a key added to the screen has to be added here too.
    for (const char* key : {"settings",
                            "settings_version_format",
                            "settings_section_saving",
                            "settings_save_title",
                            "save_method_new_today",
                            "save_method_new_today_description",
                            "save_method_new_original_date",
                            "save_method_new_original_date_description",
                            "save_method_edit_original",
                            "save_method_edit_original_description",
                            "settings_section_privacy",
                            "privacy_mode",
                            "privacy_mode_description",
                            "settings_section_feedback",
                            "feedback_description",
                            "share_the_app",
                            "share_message",
                            "feedback_rate",
                            "feedback_contact",
                            "privacy_policy",
                            "licenses"})
        EXPECT_NE(foundation::localized(key), key) << key;
}

TEST(AttributionViewTest, ShowsTheAcknowledgementsAsMarkdownWithLinkedHeadings) {
    const std::string& text = vx::AttributionView::acknowledgements();
    EXPECT_EQ(text.find('%'), std::string::npos) << "a key is read as a format";
    std::vector<std::string> headings;
    // Only a hit at the start of a line counts. In "## [" the match is preceded by "#" and is
    // skipped. For "# [pytorch/pytorch]" the three characters "# [" are passed over and the text
    // up to "]" is kept.
    for (std::size_t at = 0; (at = text.find("# [", at)) != std::string::npos; ++at)
        if (at == 0 || text[at - 1] == '\n')
            headings.push_back(text.substr(at + 3, text.find(']', at) - at - 3));
    // The order matters as well as the names, since the vectors are compared element by element.
    EXPECT_EQ(headings, (std::vector<std::string>{"tabler/tabler-icons", "pytorch/pytorch",
                                                  "dbolya/yolact"}));
    EXPECT_NE(text.find("laurel-wreath"), std::string::npos);
    EXPECT_NE(text.find("From PyTorch:"), std::string::npos);
    EXPECT_NE(text.find("From Caffe2:"), std::string::npos);

    // Laid out as blocks: each project's heading is a heading (its "# " gone) with its link.
    ui::HeadlessHost host{ui::AnyView(vx::AttributionView{})};
    // The block's key is the heading line with its link markup kept and its leading "# " removed.
    const ui::Node& node = host.find(Query::key(
        "[tabler/tabler-icons](https://github.com/tabler/tabler-icons/blob/main/LICENSE)"));
    bool header = false;
    for (const auto& element : host.accessibilityElements(&node))
        header |= element.traits.contains(ui::AccessibilityTraits::isHeader());
    EXPECT_TRUE(header);
    const auto* impl = node.primitive<ui::TextImpl>();
    ASSERT_NE(impl, nullptr);
    bool linked = false;
    // The link and the label must sit on the same run: a link on other text, or the label without
    // a link, does not pass.
    for (const auto& run : impl->content.resolvedRuns(node.environment()))
        linked |= run.link.has_value() && run.text == "tabler/tabler-icons";
    EXPECT_TRUE(linked) << "link labels appear as links";
    // A numbered clause stands as a block of its own, with its number still part of the text.
    EXPECT_TRUE(host.exists(Query::key("1. Redistributions of source code must retain the above "
                                       "copyright notice, this list of conditions and the "
                                       "following disclaimer.")));
    EXPECT_EQ(host.find(Query::kind("ScrollView")).kind(), "ScrollView");
    // The view sets no title itself, so whatever shows it has to supply one.
    EXPECT_FALSE(host.navigationTitle());
}

} // namespace
