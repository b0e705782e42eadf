// The permission alert: its message and buttons for every alert that can arise, the way a
// screen presents it from its state alone, the buttons' tasks (started later, on the main
// thread, and run to their end after the alert has gone) and the direct cancel.
#include "editing/widgets/permission_alert_views.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/bundle.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using ui::Query;
using vx::PermissionAlert;
using vx::SaveMethod;

// Each test mounts a small screen in a headless host, taps or dismisses, and reads the recorded
// calls. Actions can be queued on the main executor, so it is drained after each test to leave
// nothing for the next one.
class PermissionAlertViewsTest : public ::testing::Test {
protected:
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
};

// What the alert's actions did, shared between the mounted screen and the test.
struct Calls {
    std::vector<std::string> names;
    // Goes false if either asynchronous action starts off the main thread, and then stays false.
    // It is also true when nothing ran, so it means something only together with names.
    bool onMain = true;
};

// A screen that presents the alert from its own state and clears it in every action, as the
// result and pending-result screens do through their models.
struct AlertScreen : ui::View<AlertScreen> {
    std::shared_ptr<Calls> calls;
    ui::State<std::optional<PermissionAlert>> permission;
    // When set, the settings action hops to the worker pool and back before it records its end.
    bool settingsAwaitsWork = false;

    // Copies the state handle, the record and the flag into the actions instead of capturing the
    // view, because a task can still be running after the alert, and the body that built it, are
    // gone.
    ui::AnyView body() const {
        auto state = permission;
        auto record = calls;
        bool hop = settingsAwaitsWork;
        vx::AsyncAlertAction saveAsNew = [state, record]() -> concurrency::Task<void> {
            record->onMain = record->onMain && concurrency::MainExecutor::shared().isCurrent();
            // Clearing the state is what takes the alert down; the tap alone does not.
            state.set(std::nullopt);
            record->names.push_back("saveAsNewInstead");
            co_return;
        };
        vx::AsyncAlertAction settings = [state, record, hop]() -> concurrency::Task<void> {
            record->onMain = record->onMain && concurrency::MainExecutor::shared().isCurrent();
            state.set(std::nullopt);
            record->names.push_back("goToSettings");
            // The second resume brings the task back to the main thread, so names is written only
            // there and needs no lock.
            if (hop) {
                co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
                co_await concurrency::resumeOn(concurrency::MainExecutor::shared());
                record->names.push_back("goToSettings ended");
            }
        };
        // The alert is handed the current value of the state, not a binding, so it cannot clear
        // the state itself and relies on these actions to do so.
        return vx::permissionAlert(ui::Text::verbatim("screen"), permission.get(), saveAsNew,
                                   settings, [state, record] {
                                       state.set(std::nullopt);
                                       record->names.push_back("cancel");
                                   });
    }
};

// Keeps the record next to the host, so the test can read calls made by the view inside it.
struct Mounted {
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::unique_ptr<ui::HeadlessHost> host;
};

// An empty alert mounts the screen with nothing presented. settingsAwaitsWork selects the settings
// action that goes through the worker pool.
Mounted mount(std::optional<PermissionAlert> alert, bool settingsAwaitsWork = false) {
    Mounted m;
    m.host = std::make_unique<ui::HeadlessHost>(
        ui::AnyView(AlertScreen{{}, m.calls, alert, settingsAwaitsWork}));
    return m;
}

// Searches only inside the alert's node, so buttons elsewhere on the screen would not count. The
// labels come in the order in which the buttons are found.
std::vector<std::string> buttonLabels(const ui::HeadlessHost& host, const ui::Node& alert) {
    std::vector<std::string> labels;
    for (const auto* button : host.findAll(Query::kind("Button"), alert))
        labels.push_back(host.text(*button));
    return labels;
}

struct VariantCase {
    PermissionAlert alert;
    std::string message;
    std::vector<std::string> buttons;
};

TEST_F(PermissionAlertViewsTest, EachAlertShowsTheMessageOfItsMethodAndTheButtonsItOffers) {
    // Without the offer there are two buttons, with it three; save as new comes first and cancel
    // last in both expected lists.
    const std::vector<std::string> withoutSaveAsNew = {"cannot_access_image_alert_open_settings",
                                                       "cancel"};
    const std::vector<std::string> withSaveAsNew = {
        "save_as_new_instead", "cannot_access_image_alert_open_settings", "cancel"};
    const VariantCase cases[] = {
        {{SaveMethod::newPhotoToday, false}, "save_permission_new_denied", withoutSaveAsNew},
        {{SaveMethod::newPhotoOriginalDate, false}, "save_permission_new_denied", withoutSaveAsNew},
        {{SaveMethod::editOriginal, false}, "save_permission_replace_denied", withoutSaveAsNew},
        {{SaveMethod::editOriginal, true}, "save_permission_replace_denied", withSaveAsNew},
        // The saver never makes this one; the buttons follow the flag, not the method.
        {{SaveMethod::newPhotoToday, true}, "save_permission_new_denied", withSaveAsNew},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.alert.method << " offersSaveAsNew " << c.alert.offersSaveAsNew);
        auto m = mount(c.alert);
        ui::Node* alert = m.host->alert();
        ASSERT_NE(alert, nullptr);
        // The title is read from the alert's primitive, so the check is on the key itself and not
        // on a translated text.
        const auto* impl = alert->primitive<ui::AlertImpl>();
        ASSERT_NE(impl, nullptr);
        EXPECT_EQ(impl->title, ui::TextContent::key("save_permission_alert_title"));
        EXPECT_TRUE(m.host->exists(Query::key(c.message)));
        EXPECT_EQ(buttonLabels(*m.host, *alert), c.buttons);
        auto buttons = m.host->findAll(Query::kind("Button"), *alert);
        // Only the last button has the cancel role: with three buttons, index 2 gives 2 + 1 == 3,
        // and indexes 0 and 1 must have no role.
        for (std::size_t i = 0; i < buttons.size(); ++i)
            EXPECT_EQ(buttons[i]->primitive<ui::ButtonImpl>()->role,
                      i + 1 == buttons.size() ? ui::ButtonRole::cancel : ui::ButtonRole::none);
    }
}

TEST_F(PermissionAlertViewsTest, NoAlertIsShownWhileTheStateHoldsNone) {
    auto m = mount(std::nullopt);
    EXPECT_EQ(m.host->alert(), nullptr);
}

TEST_F(PermissionAlertViewsTest, ThePlatformsDismissalIsIgnoredWhileTheStateHoldsTheAlert) {
    auto m = mount(PermissionAlert{SaveMethod::editOriginal, false});
    ui::Node* alert = m.host->alert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(alert->dismissAction());
    // Calls the dismissal the way the platform would, without tapping any button.
    alert->dismissAction()();
    // Lets the host rebuild from the state. The state still holds the alert, so it must be shown
    // again, and no action may have been recorded.
    m.host->update();
    EXPECT_NE(m.host->alert(), nullptr);
    EXPECT_TRUE(m.calls->names.empty());
}

// A button's string table key and the name its action records.
struct ButtonCase {
    const char* button;
    const char* call;
};

TEST_F(PermissionAlertViewsTest, TheAsynchronousButtonsStartTheirActionInALaterMainThreadTask) {
    const ButtonCase cases[] = {{"save_as_new_instead", "saveAsNewInstead"},
                                {"cannot_access_image_alert_open_settings", "goToSettings"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // A fresh screen for each button, since the first action clears the state. The alert
        // offers save as new so that both buttons exist.
        auto m = mount(PermissionAlert{SaveMethod::editOriginal, true});
        m.host->tap(Query::key(c.button));
        // Nothing runs inside the tap, and the alert stays up until the action clears the state.
        EXPECT_TRUE(m.calls->names.empty());
        EXPECT_NE(m.host->alert(), nullptr);
        // Runs the queued task, so the checks before this line see the state between the tap and
        // the action.
        m.host->drain();
        EXPECT_EQ(m.calls->names, std::vector<std::string>{c.call});
        EXPECT_TRUE(m.calls->onMain);
        EXPECT_EQ(m.host->alert(), nullptr);
    }
}

TEST_F(PermissionAlertViewsTest, ASettingsTaskRunsToItsEndAfterTheAlertHasGone) {
    // The flag makes the settings action leave the main thread after it has cleared the state, so
    // its last step comes when the alert is already gone.
    auto m = mount(PermissionAlert{SaveMethod::newPhotoToday, false}, true);
    m.host->tap(Query::key("cannot_access_image_alert_open_settings"));
    // The worker hop ends on its own thread; wait for the task's last step explicitly.
    vx::testing::waitUntil([&] { return m.calls->names.size() >= 2; }, [&] { m.host->drain(); });
    EXPECT_EQ(m.host->alert(), nullptr);
    // Both entries in this order show that removing the alert did not cut the task short.
    EXPECT_EQ(m.calls->names, (std::vector<std::string>{"goToSettings", "goToSettings ended"}));
}

TEST_F(PermissionAlertViewsTest, CancelCallsItsActionDirectly) {
    auto m = mount(PermissionAlert{SaveMethod::editOriginal, true});
    m.host->tap(Query::key("cancel"));
    // Checked before any drain: unlike the other two buttons, cancel has already run when tap()
    // returns.
    EXPECT_EQ(m.calls->names, std::vector<std::string>{"cancel"});
    EXPECT_EQ(m.host->alert(), nullptr);
    // Draining afterwards shows that the tap did not also queue a second call.
    m.host->drain();
    EXPECT_EQ(m.calls->names, std::vector<std::string>{"cancel"});
}

// Both new-photo methods share one message, and replacing the original has its own. The function
// takes no offer flag, so the offer cannot change the text.
TEST_F(PermissionAlertViewsTest, TheMessageKeyFollowsTheMethodAlone) {
    EXPECT_EQ(vx::permissionAlertMessageKey(SaveMethod::newPhotoToday),
              "save_permission_new_denied");
    EXPECT_EQ(vx::permissionAlertMessageKey(SaveMethod::newPhotoOriginalDate),
              "save_permission_new_denied");
    EXPECT_EQ(vx::permissionAlertMessageKey(SaveMethod::editOriginal),
              "save_permission_replace_denied");
}

// The other tests compare keys, which would match even if the table had no text for them; this one
// looks each key up in the main bundle.
TEST_F(PermissionAlertViewsTest, EveryKeyTheAlertUsesHasAStringTableEntry) {
    for (const char* key : {"save_permission_alert_title", "save_permission_new_denied",
                            "save_permission_replace_denied", "save_as_new_instead",
                            "cannot_access_image_alert_open_settings", "cancel"})
        EXPECT_TRUE(foundation::Bundle::main().strings().lookup(key).has_value()) << key;
}

} // namespace
