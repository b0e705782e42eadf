// The UIKit stand-ins: background tasks and their expiry, recorded URL opening, haptic
// generators with identities, lifecycle notifications and the system version.
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/uikit_application.h"
#include "platform/ui/uikit_haptics.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ui::Application;

// The application, the haptics recorder and the device are shared by the whole process, so the
// fixture resets them around each test.
class UIKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::shared().reset();
        ui::HapticsRecorder::shared().clear();
    }
    // Queued work is drained before the reset, so that a late handler cannot act on the
    // application after it has been cleared for the next test.
    void TearDown() override {
        concurrency::MainExecutor::shared().drain();
        Application::shared().reset();
        // The version test leaves the shared device at "26", so a fixed version is put back here.
        ui::Device::current().setSystemVersion("17.5");
    }
    Application& app = Application::shared();
};

TEST_F(UIKitTest, ExpiryRunsEachRunningTasksHandlerOnceOnTheMainLoop) {
    int firstExpired = 0, secondExpired = 0, endedExpired = 0;
    auto first = app.beginBackgroundTask("PendingResult", [&] { ++firstExpired; });
    auto second = app.beginBackgroundTask("Other", [&] { ++secondExpired; });
    auto ended = app.beginBackgroundTask("Ended", [&] { ++endedExpired; });
    EXPECT_NE(first, ui::invalidBackgroundTaskIdentifier);
    EXPECT_NE(first, second);
    // Ended before the expiry, so its handler must never run, though its record stays in the list.
    app.endBackgroundTask(ended);

    app.expireBackgroundTasks();
    EXPECT_EQ(firstExpired, 0) << "handlers run on the main loop, not inside the expiry";
    concurrency::MainExecutor::shared().drain();
    // The second expiry finds the first two tasks already expired. Their counters staying at 1
    // shows that a handler is not called again.
    app.expireBackgroundTasks();
    concurrency::MainExecutor::shared().drain();
    EXPECT_EQ(firstExpired, 1);
    EXPECT_EQ(secondExpired, 1);
    EXPECT_EQ(endedExpired, 0);

    // Records stay in the order the tasks were begun, with ended ones included: index 0 is
    // "PendingResult" and index 2 is "Ended".
    auto records = app.backgroundTasks();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "PendingResult");
    EXPECT_TRUE(records[0].expired);
    EXPECT_TRUE(records[2].ended);
    EXPECT_FALSE(records[2].expired);
}

// Ending the app as the system does, from a thread of its own while the main loop runs: the app
// leaves the foreground unless it has left already, a task begun in answer (two turns of the main
// loop later, as a screen model's task begins) runs to its end, and one that does not end in the
// background time expires.
TEST_F(UIKitTest, TerminationLetsTheBackgroundTasksBegunRunToTheirEnd) {
    // One row per way of ending. taskEnds also picks the time allowed and the expected result of
    // terminate(), while notifications lists what observers added after the set-up should see.
    struct Case {
        const char* name;
        bool inBackgroundAlready;
        bool taskEnds;
        std::vector<std::string> notifications;
    } cases[] = {
        {"in the foreground",
         false,
         true,
         {Application::willResignActiveNotification, Application::didEnterBackgroundNotification}},
        {"in the background", true, true, {}},
        {"a task that never ends", true, false, {}},
    };
    auto& main = concurrency::MainExecutor::shared();
    // The test's own thread plays the main loop, which is why terminate() has to be called from
    // another one.
    main.bindToCurrentThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left an ended application with one task record. Without the reset, this
        // case could not start in the foreground or count exactly one record.
        app.reset();
        if (c.inBackgroundAlready) {
            // Done before the observers are added, so these two changes are not collected and the
            // expected list for such a case is empty.
            app.resignActive();
            app.enterBackground();
        }
        auto& center = foundation::NotificationCenter::defaultCenter();
        std::vector<std::string> seen;
        // The tokens are held to the end of the case. Declared after seen, they are destroyed
        // before the vector that the observers write to.
        std::vector<foundation::NotificationCenter::ObserverToken> tokens;
        for (const char* name : {Application::willResignActiveNotification,
                                 Application::didEnterBackgroundNotification,
                                 Application::didBecomeActiveNotification})
            tokens.push_back(center.addObserver(
                name, [&seen](const foundation::Notification& n) { seen.push_back(n.name); }));
        std::atomic<int> expired{0};
        std::thread worker;
        // The outer post runs on one turn and queues the inner one, so the task begins on a later
        // turn than the event that asked for it. terminate() must not conclude too early that
        // there is nothing to wait for.
        auto begin = [&] {
            main.post([&] {
                main.post([&] {
                    // The thread below copies id, because this local is gone once the posted
                    // function returns, while the thread sleeps 50 ms before using it.
                    const auto id = app.beginBackgroundTask("PendingResult", [&] { ++expired; });
                    if (c.taskEnds)
                        worker = std::thread([&, id] {
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                            app.endBackgroundTask(id);
                        });
                });
            });
        };
        auto token = center.addObserver(Application::didEnterBackgroundNotification,
                                        [&](const foundation::Notification&) { begin(); });
        // No didEnterBackground notification will come in this case, so the task has to be started
        // by hand.
        if (c.inBackgroundAlready)
            begin();

        auto ending = std::async(std::launch::async, [&] {
            // A task that ends needs about 50 ms, so 30000 ms leaves ample room on a slow machine.
            // One that never ends must use up its time, so it gets only 300 ms.
            return app.terminate(std::chrono::milliseconds(c.taskEnds ? 30000 : 300));
        });
        // The main loop runs until the ending returns (which posts nothing to wake it).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A zero wait only asks whether terminate() has returned. Each turn blocks for at most 5
        // ms, so the question is asked again even when nothing is posted, and the deadline ends
        // the loop after 60 seconds.
        while (ending.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            main.runOneWaiting(std::chrono::milliseconds(5));
        ASSERT_EQ(ending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        // terminate() answers true when the task ended in the time given and false when it had to
        // be expired.
        EXPECT_EQ(ending.get(), c.taskEnds);
        // The thread is started only when the task ends. Joining one that never started would
        // throw, and destroying one not yet joined would stop the process.
        if (worker.joinable())
            worker.join();
        // An expiry handler may still be queued on the main loop, so it gets its turn before the
        // counter is read.
        main.drain();
        EXPECT_EQ(expired.load(), c.taskEnds ? 0 : 1) << "the handler ran, on the main loop";
        const auto records = app.backgroundTasks();
        ASSERT_EQ(records.size(), 1u) << "one task, begun once";
        EXPECT_EQ(records[0].ended, c.taskEnds);
        EXPECT_EQ(app.applicationState(), ui::ApplicationState::background);

        // Being ended, the app does not come back to the foreground.
        app.becomeActive();
        EXPECT_EQ(app.applicationState(), ui::ApplicationState::background);
        // Compared after becomeActive(), so the list also shows that no didBecomeActive
        // notification was posted for the refused return.
        EXPECT_EQ(seen, c.notifications);
    }
}

// The same identifier is ended twice and appears twice in the calls, so a caller that ends a task
// more than once can be caught. The refused begin adds no end call.
TEST_F(UIKitTest, EveryEndCallIsRecordedAndRefusedTimeGivesTheInvalidIdentifier) {
    auto id = app.beginBackgroundTask("PendingResult", [] {});
    app.endBackgroundTask(id);
    app.endBackgroundTask(id);
    app.setGrantsBackgroundTime(false);
    EXPECT_EQ(app.beginBackgroundTask("Refused", [] {}), ui::invalidBackgroundTaskIdentifier);
    EXPECT_EQ(app.endBackgroundTaskCalls(), (std::vector<ui::BackgroundTaskIdentifier>{id, id}));
}

TEST_F(UIKitTest, OpenedURLsAndCanOpenQuestionsAreRecorded) {
    std::vector<std::string> handled;
    app.setOpenHandler([&](const std::string& url) { handled.push_back(url); });
    app.setOpenableSchemes({"mailto", "googlegmail"});

    struct Case {
        const char* url;
        bool canOpen;
    };
    const Case cases[] = {{"googlegmail://co?to=a@b.c", true},
                          {"ms-outlook://compose", false},
                          {"MAILTO:a@b.c", true},
                          {"not a url", false}};
    for (const auto& c : cases)
        EXPECT_EQ(app.canOpenURL(c.url), c.canOpen) << c.url;
    // Questions answered with false are recorded too, which makes four.
    EXPECT_EQ(app.canOpenQueries().size(), 4u);

    app.open(Application::openSettingsURLString);
    app.open("https://example.org");
    EXPECT_EQ(handled, (std::vector<std::string>{"app-settings:", "https://example.org"}));
    // Taking the list returns it and empties it, as the next check shows.
    EXPECT_EQ(app.takeOpenedURLs(), handled);
    EXPECT_TRUE(app.openedURLs().empty());
}

TEST_F(UIKitTest, HapticsRecordWhichGeneratorPlayedWhat) {
    ui::NotificationFeedbackGenerator notification;
    ui::SelectionFeedbackGenerator selection;
    {
        // Each impact generator is gone before the next is made, so the second may occupy the same
        // memory. Their identities must differ all the same, which an address alone could not
        // promise.
        ui::ImpactFeedbackGenerator light(ui::ImpactFeedbackStyle::light);
        light.impactOccurred();
    }
    {
        ui::ImpactFeedbackGenerator rigid(ui::ImpactFeedbackStyle::rigid);
        rigid.impactOccurred(0.5);
    }
    notification.notificationOccurred(ui::NotificationFeedbackType::success);
    notification.notificationOccurred(ui::NotificationFeedbackType::success);
    selection.selectionChanged();

    auto events = ui::HapticsRecorder::shared().events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].style, ui::ImpactFeedbackStyle::light);
    EXPECT_EQ(events[1].style, ui::ImpactFeedbackStyle::rigid);
    EXPECT_EQ(events[1].intensity, 0.5);
    EXPECT_NE(events[0].generator, events[1].generator) << "two impact generators, two identities";
    EXPECT_EQ(events[2].generator, notification.identity());
    EXPECT_EQ(events[3].generator, events[2].generator);
    EXPECT_EQ(events[3].type, ui::NotificationFeedbackType::success);
    EXPECT_EQ(events[4].kind, ui::HapticEvent::Kind::selection);
}

// The second becomeActive() comes when the app is already active and is still announced, so
// "active" is expected twice.
TEST_F(UIKitTest, LifecycleNotificationsReachObserversInOrder) {
    std::vector<std::string> seen;
    auto& center = foundation::NotificationCenter::defaultCenter();
    auto background =
        center.addObserver(Application::didEnterBackgroundNotification,
                           [&](const foundation::Notification&) { seen.push_back("background"); });
    auto active =
        center.addObserver(Application::didBecomeActiveNotification,
                           [&](const foundation::Notification&) { seen.push_back("active"); });
    app.enterBackground();
    app.becomeActive();
    app.becomeActive();
    EXPECT_EQ(seen, (std::vector<std::string>{"background", "active", "active"}));
}

TEST_F(UIKitTest, SystemVersionComparesByMajorAndMinor) {
    auto& device = ui::Device::current();
    struct Case {
        const char* version;
        int major, minor;
        bool atLeast;
    };
    // The major number decides first: "27" passes against 26.5 and "25.9" fails against 26.0. A
    // missing minor counts as 0, so "26" is below 26.1.
    const Case cases[] = {{"17.5", 26, 0, false}, {"26.0", 26, 0, true}, {"26.1", 26, 0, true},
                          {"25.9", 26, 0, false}, {"27", 26, 5, true},   {"26", 26, 1, false}};
    for (const auto& c : cases) {
        device.setSystemVersion(c.version);
        EXPECT_EQ(device.isSystemVersionAtLeast(c.major, c.minor), c.atLeast) << c.version;
    }
}

} // namespace
