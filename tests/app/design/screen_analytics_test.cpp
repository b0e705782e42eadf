// Screen analytics: the decorator logs each action before its model handles it and each state
// after a change, on a later turn of the main run loop; the screen-view marker records both
// services' screen views on every appearance, with the name as written.
#include "app/design/firebase_screen_view_modifier.h"
#include "app/design/view_model_action_analytics_decorator.h"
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
using vx::AnalyticsEventLogging;
using vx::testing::RecordedCall;
using Event = vx::testing::RecordingEventLogger::Event;

struct PickState {
    bool showLoading = false;
    std::optional<std::string> errorMessage;

    // Loading wins over an error: a state with showLoading set and a message logs pick_s_loading.
    // {false, "boom"} logs pick_s_error with content "boom", and a state with neither logs
    // pick_s_ready without parameters.
    void logAnalyticsEvent(AnalyticsEventLogging& analytics) const {
        if (showLoading)
            analytics.logEvent("pick_s_loading");
        else if (errorMessage)
            analytics.logEvent("pick_s_error", vx::AnalyticsParameters{{"content", *errorMessage}});
        else
            analytics.logEvent("pick_s_ready");
    }
};

struct PickAction {
    enum class Kind { startLoading, fail, clearError };
    // startLoading is the default, so the empty braces that PickScreen sends mean "start loading".
    Kind kind = Kind::startLoading;
    // Read by the model for fail alone, and not included in the logged action event.
    std::string message;

    void logAnalyticsEvent(AnalyticsEventLogging& analytics) const {
        // Indexed by the numeric value of Kind, so the words must stay in the order of the
        // enumerators. For example fail is 1 and gives pick_a_fail; a new kind needs its word at
        // the matching position.
        static const char* const words[] = {"startLoading", "fail", "clearError"};
        analytics.logEvent(std::string("pick_a_") + words[static_cast<int>(kind)]);
    }
};

// Records which events had been logged when each action reached it.
class PickModel final : public vx::ViewModel<PickState, PickAction> {
public:
    explicit PickModel(std::shared_ptr<vx::testing::RecordingEventLogger> logger)
        : logger_(std::move(logger)) {}

    PickState state() const override { return state_.value(); }
    void send(PickAction action) override {
        // Taken before the switch changes any state, so the snapshot holds just what was logged up
        // to the moment the action arrived. That is what lets a test prove the order of logging
        // and forwarding.
        eventsWhenHandled.push_back(logger_->names());
        switch (action.kind) {
        case PickAction::Kind::startLoading:
            // Sets the one flag and leaves an earlier errorMessage in place; the loading event
            // still wins, because logAnalyticsEvent tests the flag first.
            state_.modify([](PickState& s) { s.showLoading = true; });
            break;
        case PickAction::Kind::fail:
            state_.modify([&](PickState& s) {
                s.showLoading = false;
                s.errorMessage = action.message;
            });
            break;
        case PickAction::Kind::clearError:
            state_.modify([](PickState& s) { s.errorMessage.reset(); });
            break;
        }
    }
    /// A change made by the model on its own (a load finishing).
    void setState(PickState state) { state_ = std::move(state); }

    std::vector<std::vector<std::string>> eventsWhenHandled;

private:
    // Has to be the same logger the decorator writes to. With a separate one the snapshots in
    // eventsWhenHandled would stay empty.
    std::shared_ptr<vx::testing::RecordingEventLogger> logger_;
    // Tied to the model through *this, so a change, whether from send or from setState, is
    // announced by the model's objectWillChange, which the decorator passes on.
    combine::Published<PickState> state_{*this, {}};
};

using Decorator = vx::ViewModelActionAnalyticsDecorator<PickModel>;

class ScreenAnalyticsTest : public ::testing::Test {
protected:
    // Runs whatever an earlier test left on the shared executor, so that runOne and the event
    // checks see this test's work alone.
    void SetUp() override { concurrency::MainExecutor::shared().drain(); }
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
    static void drain() { concurrency::MainExecutor::shared().drain(); }

    // Declared before model because members are initialised in order and the model's initialiser
    // reads logger.
    std::shared_ptr<vx::testing::RecordingEventLogger> logger =
        std::make_shared<vx::testing::RecordingEventLogger>();
    std::shared_ptr<PickModel> model = std::make_shared<PickModel>(logger);
};

// Builds an expected event. Without content the parameters are nullopt rather than an empty map,
// which matches a logEvent call that passes just a name.
Event stateEvent(const char* name, std::optional<std::string> content = std::nullopt) {
    if (!content)
        return {name, std::nullopt};
    return {name, vx::AnalyticsParameters{{"content", *content}}};
}

TEST_F(ScreenAnalyticsTest, CreatingLogsNothingAndTheFirstStateEventFollowsTheFirstChange) {
    // The decorator has to be kept in a local even though it is not used again: once released it
    // logs nothing, and the checks below would lose their subject.
    auto decorator = Decorator::make(model, logger);
    drain();
    EXPECT_TRUE(logger->events().empty()) << "the initial state is never logged";

    model->setState({true, std::nullopt});
    EXPECT_TRUE(logger->events().empty()) << "state events wait for a later turn";
    // Runs a single queued task. A true result shows that the change did queue something, and the
    // event below shows that this one task was enough to log it.
    ASSERT_TRUE(concurrency::MainExecutor::shared().runOne());
    EXPECT_EQ(logger->events(), std::vector<Event>{stateEvent("pick_s_loading")});
}

TEST_F(ScreenAnalyticsTest, ActionIsLoggedBeforeItIsForwarded) {
    auto decorator = Decorator::make(model, logger);
    decorator->send({PickAction::Kind::fail, "boom"});

    // Checked without draining first, so the action must have reached the model inside the send
    // call itself.
    ASSERT_EQ(model->eventsWhenHandled.size(), 1u);
    EXPECT_EQ(model->eventsWhenHandled[0], std::vector<std::string>{"pick_a_fail"})
        << "the model must see its action already logged, and nothing else";
    // The state has already changed to the error, but its event is still queued. It appears only
    // after the drain below, behind the action event.
    EXPECT_EQ(logger->names(), std::vector<std::string>{"pick_a_fail"});

    drain();
    EXPECT_EQ(logger->events(), (std::vector<Event>{{"pick_a_fail", std::nullopt},
                                                    stateEvent("pick_s_error", "boom")}));
}

TEST_F(ScreenAnalyticsTest, ChangesInOneTurnEachLogTheFinalState) {
    struct Case {
        const char* name;
        std::vector<PickState> changes;
        std::vector<Event> expected;
    };
    // Each change queues one log, and the log reads the state when it runs, not when it was
    // queued. Loading followed by "no photo" therefore gives two error events and no loading
    // event. A change that is undone still gives two events, both pick_s_ready.
    const std::vector<Case> cases{
        {"loading then error",
         {{true, std::nullopt}, {false, "no photo"}},
         {stateEvent("pick_s_error", "no photo"), stateEvent("pick_s_error", "no photo")}},
        {"change undone",
         {{true, std::nullopt}, {false, std::nullopt}},
         {stateEvent("pick_s_ready"), stateEvent("pick_s_ready")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own logger and model, so events from the case before cannot add to
        // the expected list.
        auto localLogger = std::make_shared<vx::testing::RecordingEventLogger>();
        auto localModel = std::make_shared<PickModel>(localLogger);
        auto decorator = Decorator::make(localModel, localLogger);
        for (const auto& s : c.changes)
            localModel->setState(s);
        EXPECT_TRUE(localLogger->events().empty());
        drain();
        EXPECT_EQ(localLogger->events(), c.expected);
    }
}

TEST_F(ScreenAnalyticsTest, DecoratorRepublishesChangesAtOnceAndReadsStateThrough) {
    auto decorator = Decorator::make(model, logger);
    int announcements = 0;
    // The subscription is held in a local so that it is still in force when the model changes on
    // the next line.
    auto subscription = decorator->objectWillChange().sink([&] { ++announcements; });
    model->setState({false, "late"});
    // There is no drain before this check: unlike the state event, the notice is not put off to a
    // later turn. A screen observing the decorator depends on that to redraw.
    EXPECT_EQ(announcements, 1) << "in the same turn as the model's own notice";
    EXPECT_EQ(decorator->state().errorMessage, std::optional<std::string>("late"));
}

TEST_F(ScreenAnalyticsTest, ReleasedDecoratorLogsNothingForANoticeAlreadyQueued) {
    auto decorator = Decorator::make(model, logger);
    model->setState({true, std::nullopt});
    // Dropped after the change has queued its log but before that log runs. The queued work must
    // neither keep the decorator alive nor log in its place.
    decorator.reset();
    drain();
    EXPECT_TRUE(logger->events().empty());
}

// A screen that takes its model type-erased redraws through the decorator.
struct PickScreen : ui::View<PickScreen> {
    // Typed as the base class, so the screen accepts a bare model or a decorated one without
    // knowing which it has.
    ui::ObservedObject<vx::ViewModel<PickState, PickAction>> model;
    AnyView body() const {
        auto m = model.get();
        const auto state = m->state();
        return ui::VStack({
            ui::Text::verbatim(state.showLoading ? "loading" : "idle"),
            ui::Button(ui::Text::verbatim("load"), [m] { m->send({}); }),
        });
    }
};

TEST_F(ScreenAnalyticsTest, ScreenOverTheDecoratorRedrawsAndLogsActionThenState) {
    // Naming the base type converts the decorator pointer, which is the form in which a real
    // screen would receive it.
    std::shared_ptr<vx::ViewModel<PickState, PickAction>> decorated =
        Decorator::make(model, logger);
    ui::HeadlessHost host(AnyView(PickScreen{{}, decorated}));
    host.tap(Query::verbatim("load"));
    // Found before host.drain() is called, so the redraw does not depend on the later turn that
    // logs the state.
    EXPECT_TRUE(host.exists(Query::verbatim("loading")));
    host.drain();
    EXPECT_EQ(logger->names(), (std::vector<std::string>{"pick_a_startLoading", "pick_s_loading"}));
}

// ---------------------------------------------------------------------------------------------
// FirebaseScreenViewModifier

struct MarkedScreen : ui::View<MarkedScreen> {
    ui::State<bool> shown{true};
    AnyView body() const {
        // Made on each evaluation but placed in the tree only while shown is true, so toggling
        // takes the marked view out and later puts a new appearance in.
        auto marked =
            ui::Text::verbatim("erase").modifier(vx::FirebaseScreenViewModifier{"Confirm erase"});
        return ui::VStack({
            ui::Button(ui::Text::verbatim("toggle"), [s = shown] { s.set(!s.get()); }),
            ui::when(shown.get(), marked),
        });
    }
};

TEST_F(ScreenAnalyticsTest, ScreenViewIsRecordedUncleanedOnEveryAppearance) {
    // Created before the host, because the first appearance is already recorded when the host
    // shows the screen.
    vx::testing::RecordingAnalyticsClients clients;
    ui::HeadlessHost host(AnyView(MarkedScreen{}));
    host.drain();
    // One appearance makes two calls, the product service first and the backend second. Both carry
    // "Confirm erase" with its space and capital kept, and neither has further parameters.
    const std::vector<RecordedCall> oneAppearance{
        {"product.screen", "Confirm erase", std::nullopt, std::nullopt},
        {"backend.logScreenView", "Confirm erase", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(clients.calls(), oneAppearance);

    host.tap(Query::verbatim("toggle"));
    host.drain();
    EXPECT_EQ(clients.calls(), oneAppearance) << "nothing is logged on disappearance";

    host.tap(Query::verbatim("toggle"));
    host.drain();
    // Hiding added nothing and showing again adds the same pair, so the full record is the first
    // appearance repeated: four calls in order.
    auto twice = oneAppearance;
    twice.insert(twice.end(), oneAppearance.begin(), oneAppearance.end());
    EXPECT_EQ(clients.calls(), twice);
    // The product service's screen view arrives as product.screen, checked above. A
    // product.capture call as well would count the same appearance twice.
    EXPECT_TRUE(clients.calls("product.capture").empty())
        << "the product service gets no screen_view event of its own";
}

} // namespace
