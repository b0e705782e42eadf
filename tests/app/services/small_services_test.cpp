/*
 * Covers the small services around the application: the limit on review requests, background task
 * tokens, lifecycle events, haptics and opening URLs. The review store runs on in-memory defaults
 * and a clock the test can move, while the others act on shared objects that record what was asked
 * of them. Because those recorders outlive a single test, they are reset or cleared where a test
 * counts their entries from zero.
 */
#include "app/services/app_lifecycle_event.h"
#include "app/services/background_tasks.h"
#include "app/services/haptics.h"
#include "app/services/request_review_store.h"
#include "app/services/url_opener.h"
#include "platform/concurrency/main_executor.h"
#include "services/privacy_mode_store.h"
#include "tests/services/memory_user_defaults.h"
#include "tests/support/recording_analytics.h"

#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace vx {
namespace {

class RequestReviewStoreTest : public ::testing::Test {
protected:
    // The store below is built from these members, and members are initialised in declaration
    // order, so they have to stay above it.
    std::shared_ptr<testing::MemoryUserDefaults> defaults =
        std::make_shared<testing::MemoryUserDefaults>();
    std::shared_ptr<testing::RecordingEventLogger> analytics =
        std::make_shared<testing::RecordingEventLogger>();
    // The store's clock reads this member on each call, so a test moves time by assigning to it.
    foundation::Date now = foundation::Date::since1970(1'700'000'000);
    RequestReviewStore store{defaults, analytics, [this] { return now; }};
};

TEST_F(RequestReviewStoreTest, NeverRequestedAllowsARequest) {
    EXPECT_TRUE(store.shouldRequestReview());
}

// The limit is strict: exactly 20.0 seconds is still refused and 20.5 is allowed. A clock that has
// gone back five seconds gives a negative interval, which is refused too.
TEST_F(RequestReviewStoreTest, AllowsAgainOnlyAfterMoreThanTwentySeconds) {
    store.storeRequestedReview();
    const struct {
        double later;
        bool expected;
    } cases[] = {{0, false}, {20.0, false}, {20.5, true}, {-5, false}};
    // Each offset is measured from this saved time. Adding to "now" directly would accumulate the
    // offsets from one case to the next.
    const auto stored = now;
    for (const auto& c : cases) {
        now = stored.addingTimeInterval(c.later);
        EXPECT_EQ(store.shouldRequestReview(), c.expected) << "after " << c.later << " s";
    }
}

TEST_F(RequestReviewStoreTest, StoringOverwritesTheTimeAndLogsOncePerCall) {
    store.storeRequestedReview();
    now = now.addingTimeInterval(30.25);
    store.storeRequestedReview();
    // The stored value must match the second request's time, 1700000030.25, and not the first. A
    // quarter of a second is exact in a double, so nothing is lost to rounding.
    EXPECT_DOUBLE_EQ(defaults->doubleValue("lastReviewRequestSecondsSince1970"),
                     now.timeIntervalSince1970());
    EXPECT_EQ(analytics->names(), (std::vector<std::string>{"reviewRequested", "reviewRequested"}));
}

class BackgroundTasksTest : public ::testing::Test {
protected:
    // The application object is shared by the whole process, so task records left by another test
    // would upset the counts; it is reset on both sides of each test.
    void SetUp() override { ui::Application::shared().reset(); }
    void TearDown() override { ui::Application::shared().reset(); }
    UIKitBackgroundTasks tasks;
};

TEST_F(BackgroundTasksTest, EndingATokenTwiceEndsTheTaskOnce) {
    std::any token = tasks.beginTask("PendingResult");
    tasks.endTask(token);
    tasks.endTask(token);
    const auto records = ui::Application::shared().backgroundTasks();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "PendingResult");
    EXPECT_EQ(ui::Application::shared().endBackgroundTaskCalls().size(), 1u);
}

// Three kinds of value are turned away: another type, an empty std::any, and the right pointer
// type holding null. The task begun first stays open, so the empty list of end calls also shows
// that none of them ended it by mistake.
TEST_F(BackgroundTasksTest, ValuesThatAreNotTokensAreIgnored) {
    tasks.beginTask("PendingResult");
    tasks.endTask(std::any(42));
    tasks.endTask(std::any());
    tasks.endTask(std::any(std::shared_ptr<UIKitBackgroundTasks::Token>()));
    EXPECT_TRUE(ui::Application::shared().endBackgroundTaskCalls().empty());
}

TEST_F(BackgroundTasksTest, ExpiryEndsTheTaskOnceAndALaterEndDoesNothing) {
    std::any token = tasks.beginTask("PendingResult");
    ui::Application::shared().expireBackgroundTasks();
    // Runs work still queued on the main executor, so the count below is read after the expiry has
    // been fully handled.
    concurrency::MainExecutor::shared().drain();
    EXPECT_EQ(ui::Application::shared().endBackgroundTaskCalls().size(), 1u);
    tasks.endTask(token);
    EXPECT_EQ(ui::Application::shared().endBackgroundTaskCalls().size(), 1u);
}

// When the system grants no time, beginTask still returns a value that can be passed to endTask,
// so callers need no separate path for a refusal.
TEST_F(BackgroundTasksTest, ARefusedTaskEndsNothing) {
    ui::Application::shared().setGrantsBackgroundTime(false);
    std::any token = tasks.beginTask("PendingResult");
    tasks.endTask(token);
    EXPECT_TRUE(ui::Application::shared().endBackgroundTaskCalls().empty());
}

// The second becomeActive in a row is delivered as well, since repeated events are not merged.
// After cancel, another notification leaves the count at three.
TEST(AppLifecycleEventTest, EmitsEachNotificationInOrderWithoutReplay) {
    ui::Application::shared().enterBackground(); // before subscribing: not replayed
    std::vector<AppLifecycleEvent> seen;
    auto subscription =
        makeAppLifecyclePublisher().sink([&](AppLifecycleEvent e) { seen.push_back(e); });
    ui::Application::shared().enterBackground();
    ui::Application::shared().becomeActive();
    ui::Application::shared().becomeActive();
    EXPECT_EQ(seen, (std::vector<AppLifecycleEvent>{AppLifecycleEvent::didEnterBackground,
                                                    AppLifecycleEvent::didBecomeActive,
                                                    AppLifecycleEvent::didBecomeActive}));
    subscription.cancel();
    ui::Application::shared().enterBackground();
    EXPECT_EQ(seen.size(), 3u);
}

TEST(UIKitHapticsTest, ImpactsUseNewGeneratorsAndSuccessAlwaysTheSameOne) {
    auto& recorder = ui::HapticsRecorder::shared();
    // The recorder is shared, and the indices below assume that it starts empty.
    recorder.clear();
    auto& haptics = UIKitHaptics::shared();
    haptics.playImpact(ui::ImpactFeedbackStyle::light);
    haptics.playImpact(ui::ImpactFeedbackStyle::rigid);
    haptics.playSuccess();
    haptics.playSuccess();
    haptics.playSelection();
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 5u);
    // Events are recorded in call order: 0 and 1 are the impacts, 2 and 3 the successes, 4 the
    // selection. Comparing generator identities tells a new object from a reused one.
    EXPECT_NE(events[0].generator, events[1].generator);
    EXPECT_EQ(events[1].style, ui::ImpactFeedbackStyle::rigid);
    EXPECT_EQ(events[2].generator, events[3].generator);
    EXPECT_EQ(events[2].generator, haptics.notificationGenerator.identity());
    EXPECT_EQ(events[4].generator, haptics.selectionGenerator.identity());
    // Playing success must not call prepare on the shared generator, even though that generator is
    // kept between calls.
    EXPECT_EQ(haptics.notificationGenerator.prepareCount(), 0);
}

TEST(ApplicationURLOpenerTest, HandsTheURLToTheSystem) {
    ui::Application::shared().reset();
    ApplicationURLOpener().open("app-settings:");
    EXPECT_EQ(ui::Application::shared().openedURLs(), (std::vector<std::string>{"app-settings:"}));
}

} // namespace
} // namespace vx
