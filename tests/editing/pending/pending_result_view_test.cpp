// The pending-result screen over its real model and the shared stand-ins: shown once with its
// event, save with its spinner and disabled discard, the saved label and done, discard only
// after the confirmation, the alerts cleared through the model's state, and the saving-settings
// sheet closed by its own button or by the gesture.
#include "editing/pending/pending_result_view.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/date.h"
#include "tests/editing/support/editing_fakes.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

namespace {

using namespace editing_fakes;
using ui::Query;
using vx::PendingResultSheet;
using vx::PendingResultViewModel;

class PendingResultViewTest : public ::testing::Test {
protected:
    // The test thread becomes the main thread, so draining the executor here runs the work the
    // model queues for it.
    PendingResultViewTest() { MainExecutor::shared().bindToCurrentThread(); }
    ~PendingResultViewTest() override {
        host.reset();
        model.reset();
        MainExecutor::shared().drain();
    }

    void mount() {
        PendingResultViewModel::Dependencies d{{"photo-7", solid(0.9, 0.1, 0.1),
                                                ci::ImageProperties::object(),
                                                foundation::Date::now()},
                                               store,
                                               saver,
                                               permissions,
                                               saveMethods,
                                               settingsOpener,
                                               analytics,
                                               [this] { journal.add("close"); }};
        model = PendingResultViewModel::make(std::move(d));
        // The view's closure gets its own shared pointer, so it does not depend on the fixture's
        // member, which the destructor resets.
        auto m = model;
        host = std::make_unique<ui::HeadlessHost>(ui::AnyView(
            vx::PendingResultView([m] { return m; },
                                  [this](std::function<void()> close) {
                                      // Kept so that a test can close the sheet the way its own
                                      // button would. It stays empty until the sheet's content is
                                      // built.
                                      closeSettings = close;
                                      return ui::AnyView(ui::Text::verbatim("saving settings"));
                                  })));
        host->drain();
    }
    // Alternates between the host and the main executor, since a result made on another thread
    // comes back through the executor. It does not assert `done`, so the expectations after it
    // must.
    void settle(const std::function<bool()>& done) {
        vx::testing::waitUntil(done, [this] {
            host->drain();
            MainExecutor::shared().runOneWaiting(std::chrono::milliseconds(1));
        });
        // The condition can turn true in the model before the view has caught up, hence one more
        // drain.
        host->drain();
    }
    // A node that is absent answers false, just as a disabled one does.
    bool canTap(const std::string& key) {
        auto* node = host->findOptional(Query::key(key));
        return node && host->canTap(*node);
    }

    Journal journal;
    std::shared_ptr<FakeImageSaver> saver = std::make_shared<FakeImageSaver>(journal);
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakeSaveMethodStore> saveMethods = std::make_shared<FakeSaveMethodStore>();
    std::shared_ptr<FakeSettingsOpener> settingsOpener =
        std::make_shared<FakeSettingsOpener>(journal);
    std::shared_ptr<JournalLogger> analytics = std::make_shared<JournalLogger>(journal);
    std::shared_ptr<FakePendingStore> store = std::make_shared<FakePendingStore>(journal);
    std::shared_ptr<PendingResultViewModel> model;
    std::unique_ptr<ui::HeadlessHost> host;
    std::function<void()> closeSettings;
};

TEST_F(PendingResultViewTest, SaveSpinsWithDiscardOffThenOffersDone) {
    Gate gate;
    // The saver gets a bare pointer to this local, so the save has to be over before the test body
    // ends; the wait for isSaved below sees to that.
    saver->gate = &gate;
    mount();
    // Comparing the whole list proves both that the event came once and that nothing else was
    // logged.
    EXPECT_EQ(analytics->names(), std::vector<std::string>{"pendingResult_s_shown"});
    EXPECT_TRUE(host->exists(Query::key("pending_result_title")));
    EXPECT_TRUE(host->exists(Query::kind("Image")));

    host->tap(Query::key("save"));
    // Once the saver stands at the gate the save cannot finish, so the spinner and the disabled
    // discard can be checked without a race.
    settle([&] { return gate.isWaiting(); });
    EXPECT_TRUE(host->exists(Query::kind("ProgressView")));
    EXPECT_FALSE(host->exists(Query::key("save")));
    EXPECT_FALSE(canTap("pending_result_discard")) << "no discard while saving";

    gate.open();
    settle([&] { return model->state.value().isSaved; });
    EXPECT_TRUE(host->exists(Query::key("pending_result_saved")));
    EXPECT_FALSE(host->exists(Query::key("pending_result_discard")));
    host->tap(Query::key("done"));
    EXPECT_EQ(journal.entries().back(), "close");
}

TEST_F(PendingResultViewTest, DiscardAsksFirstAndOnlyTheConfirmationRemovesTheResult) {
    mount();
    host->tap(Query::key("pending_result_discard"));
    ASSERT_TRUE(host->confirmationDialog());
    EXPECT_TRUE(host->exists(Query::key("pending_result_discard_confirm")));
    host->tap(host->find(Query::key("cancel"), *host->confirmationDialog()));
    EXPECT_FALSE(host->confirmationDialog());
    EXPECT_EQ(journal.count("removePending"), 0u);

    host->tap(Query::key("pending_result_discard"));
    // The screen's button and the dialog's button share this key, so the search is limited to the
    // dialog.
    host->tap(host->find(Query::key("pending_result_discard"), *host->confirmationDialog()));
    settle([&] { return journal.count("close") == 1; });
    auto entries = journal.entries();
    // The result is removed before the screen closes. Just the last two entries count, whatever
    // the journal held before.
    EXPECT_EQ(std::vector<std::string>(entries.end() - 2, entries.end()),
              (std::vector<std::string>{"removePending", "close"}));
}

TEST_F(PendingResultViewTest, AlertsAreClearedThroughTheModelsState) {
    permissions->statuses[ph::PHAccessLevel::addOnly] = ph::PHAuthorizationStatus::denied;
    mount();
    host->tap(Query::key("save"));
    settle([&] { return model->state.value().permissionAlert.has_value(); });
    ASSERT_TRUE(host->alert());
    EXPECT_TRUE(host->exists(Query::key("save_permission_alert_title")));
    // Counted once the alert is up, so events from showing it are not charged to cancel.
    const auto eventsBefore = analytics->events().size();
    host->tap(Query::key("cancel"));
    // Cancel has to empty the optional the alert is drawn from, so the model and the screen are
    // checked separately.
    EXPECT_FALSE(model->state.value().permissionAlert);
    EXPECT_FALSE(host->alert());
    EXPECT_EQ(analytics->events().size(), eventsBefore) << "cancel logs nothing";

    // The same model now passes the permission check and reaches the saver, whose failure ends in
    // errorMessage instead of permissionAlert.
    permissions->statuses[ph::PHAccessLevel::addOnly] = ph::PHAuthorizationStatus::authorized;
    saver->behaviour = FakeImageSaver::Behaviour::fail;
    host->tap(Query::key("save"));
    settle([&] { return model->state.value().errorMessage.has_value(); });
    ASSERT_TRUE(host->alert());
    host->tap(Query::key("ok"));
    EXPECT_FALSE(model->state.value().errorMessage);
    EXPECT_FALSE(host->alert());
}

TEST_F(PendingResultViewTest, TheSavingSettingsSheetClosesByItsButtonAndByTheGesture) {
    mount();
    model->openSaveSettings();
    host->drain();
    ASSERT_TRUE(host->sheet());
    EXPECT_TRUE(host->exists(Query::verbatim("saving settings")));
    ASSERT_TRUE(closeSettings);
    closeSettings();
    host->drain();
    // The closure given to the sheet must reset the model's own value as well as take the sheet
    // off the screen.
    EXPECT_FALSE(model->sheet.value());
    EXPECT_FALSE(host->sheet());

    model->openSaveSettings();
    host->drain();
    // The gesture bypasses closeSettings, so the model can learn of it just through the sheet's
    // binding.
    host->swipeDownSheet();
    host->drain();
    EXPECT_FALSE(model->sheet.value());
    EXPECT_FALSE(host->sheet());
}

} // namespace
