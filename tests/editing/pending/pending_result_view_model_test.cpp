// The pending-result screen's model against stand-ins for its collaborators: the kept image
// drawn, every save outcome turned into state and one event, the permission alert's buttons,
// the save-method stream, discard and done. One journal records collaborator calls and events in
// order, so the tests can check what happens before what.
#include "editing/pending/pending_result_view_model.h"
#include "pipeline/storage/file_pending_result_store.h"
#include "platform/concurrency/continuation.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/failure_injection.h"
#include "platform/foundation/date.h"
#include "platform/foundation/file_manager.h"
#include "tests/editing/support/editing_fakes.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using concurrency::MainExecutor;
using concurrency::Task;
using vx::AnalyticsParameters;
using vx::PendingResultSheet;
using vx::PendingResultViewModel;
using vx::PendingResultViewState;
using vx::SaveMethod;

// The screen's container takes the model as its store.
static_assert(vx::ViewStateStoreType<PendingResultViewModel>);

using namespace editing_fakes;

// Fixture that hands the model fakes which all write to the journal of the base class. A test
// first arranges the fakes, then calls makeModel(), drives the model through run() or a direct
// call, and checks its state together with the events logged since a saved starting count.
class PendingResultViewModelTest : public SavingScreenTest<PendingResultViewModel> {
protected:
    // This body runs before any member or base is destroyed. The model is let go and queued
    // main-executor work finishes while the fakes, and the journal that the close callback reaches
    // through this, still exist.
    ~PendingResultViewModelTest() override {
        model.reset();
        MainExecutor::shared().drain();
    }

    vx::PendingResult pendingResult() {
        return {"photo-7", kept, metadata, foundation::Date::now().addingTimeInterval(-120)};
    }
    // Built afresh on each call from the current members, so a test that swaps a member such as
    // store must do so before making the model. The initialisers are positional and must keep the
    // order in which Dependencies declares its fields.
    PendingResultViewModel::Dependencies dependencies() {
        return {pendingResult(), store,          saver,     permissions,
                saveMethods,     settingsOpener, analytics, [this] { journal.add("close"); }};
    }
    // The new model is built before the assignment drops the old one, so a test can call this once
    // per round of a loop.
    std::shared_ptr<PendingResultViewModel>& makeModel() {
        model = PendingResultViewModel::make(dependencies());
        return model;
    }
    // Works on a copy, so the logger keeps its full list. start must be a count read earlier from
    // the same logger: with 4 events and start 2, the last 2 come back, while a start above the
    // current size would step past the end.
    std::vector<Event> eventsSince(std::size_t start) const {
        auto events = analytics->events();
        events.erase(events.begin(), events.begin() + static_cast<long>(start));
        return events;
    }

    ci::CIImage kept = solid(0.9, 0.1, 0.1);
    ci::ImageProperties metadata = ci::ImageProperties{{"Orientation", 1}, {"Note", "x"}};
    // Shares one journal with the logger and the pending store, which is what makes positions
    // comparable across collaborators. The journal belongs to the base, so it is already
    // constructed when these initialisers run.
    std::shared_ptr<FakeSettingsOpener> settingsOpener =
        std::make_shared<FakeSettingsOpener>(journal);
    std::shared_ptr<JournalLogger> analytics = std::make_shared<JournalLogger>(journal);
    // Held as the interface rather than the fake, so that a test can put the real file store here.
    std::shared_ptr<vx::PendingResultStoring> store = std::make_shared<FakePendingStore>(journal);
};

// ---------------------------------------------------------------------------------------------
// Creation and shown

TEST_F(PendingResultViewModelTest, StartsReadyWithTheKeptBitmapAndTheStoresCurrentMethod) {
    // Set before the model exists, so the value can only show up below if the model picks up the
    // current method during creation.
    saveMethods->set(SaveMethod::editOriginal);
    makeModel();
    const auto state = model->viewState();
    auto bitmap = std::dynamic_pointer_cast<const vx::CoreGraphicsViewImageReference>(state.image);
    // The cast gives null both for a missing image and for another kind of image reference, so the
    // test has to stop here before reading the bitmap's size.
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->image.width(), 8u);
    EXPECT_EQ(bitmap->image.height(), 6u);
    EXPECT_EQ(state.saveMethod, SaveMethod::editOriginal);
    EXPECT_FALSE(state.isSaving);
    EXPECT_FALSE(state.isSaved);
    EXPECT_FALSE(state.permissionAlert);
    EXPECT_FALSE(state.errorMessage);
    EXPECT_FALSE(model->sheet.value());
    // Creation logs nothing. Tests that compare the whole event list straight after makeModel()
    // rely on this.
    EXPECT_TRUE(analytics->events().empty());
}

TEST_F(PendingResultViewModelTest, AnImageThatCannotBeRenderedIsReportedAndCanStillBeSaved) {
    vx::testing::RecordingAnalyticsClients clients;
    {
        // The block limits the failure to the model's creation, so the save further down runs
        // without it.
        ci::testing::ScopedFailure noRender(ci::testing::kRenderFailure);
        makeModel();
    }
    EXPECT_FALSE(model->viewState().image);
    auto reported = clients.calls("product.captureException");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].name, "Could not convert CIImage to CGImage");

    run([](PendingResultViewModel& m) { return m.save(); });
    ASSERT_EQ(saver->calls().size(), 1u);
    // The saver gets the kept image itself, so saving does not depend on the bitmap that could not
    // be made for display.
    EXPECT_TRUE(saver->calls()[0].image.isIdenticalTo(kept));
    EXPECT_TRUE(model->viewState().isSaved);
}

TEST_F(PendingResultViewModelTest, ShownLogsTheAgeInWholeMinutesDroppingTheFraction) {
    const struct {
        double secondsAgo;
        // The age is divided by 60 and cut off: 59 s gives 0, 61 s gives 1, 3599 s is 59.98 and
        // gives 59, and 7200.5 s is 120.008 and gives 120. The 59 and 3599 cases have one second
        // to spare before the clock would carry them into the next minute.
        std::int64_t minutes;
    } cases[] = {{59, 0}, {61, 1}, {3599, 59}, {7200.5, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        auto deps = dependencies();
        // Only the creation time changes from the standard dependencies, and it is taken relative
        // to now in each round so that earlier rounds add nothing to the age.
        deps.pending.createdAt = foundation::Date::now().addingTimeInterval(-c.secondsAgo);
        model = PendingResultViewModel::make(std::move(deps));
        const auto start = analytics->events().size();
        model->logShown();
        EXPECT_EQ(eventsSince(start),
                  (std::vector<Event>{
                      {"pendingResult_s_shown", AnalyticsParameters{{"age_minutes", c.minutes}}}}));
    }
}

// ---------------------------------------------------------------------------------------------
// Saving

TEST_F(PendingResultViewModelTest, SaveOutcomesEndInTheStateAndInOneEventAndTheScreenStaysOpen) {
    for (const auto& c : saveOutcomeCases("pendingResult")) {
        SCOPED_TRACE(c.name);
        arrange(c);
        makeModel();
        const auto start = analytics->events().size();
        // The journal runs on through the rounds of this loop, so removals are compared with the
        // count before the save instead of with a fixed number.
        const auto removals = journal.count("removePending");

        run([](PendingResultViewModel& m) { return m.save(); });

        // Exactly two events per save: the attempt with the method it used, then the outcome.
        // Comparing the whole list also catches a second outcome event.
        EXPECT_EQ(eventsSince(start),
                  (std::vector<Event>{
                      withMethod("pendingResult_a_save", std::string(vx::rawValue(c.method))),
                      c.outcomeEvent}));
        expectSaverCalls(*saver, c, kept, metadata, "photo-7");
        const auto state = model->viewState();
        EXPECT_FALSE(state.isSaving);
        EXPECT_EQ(state.isSaved, c.isSaved);
        EXPECT_EQ(state.permissionAlert, c.alert);
        EXPECT_EQ(state.errorMessage, c.showsSaveError
                                          ? std::optional<std::string>("save_changes_as_new_error")
                                          : std::nullopt);
        // Only a successful save drops the stored copy; no outcome closes the screen.
        EXPECT_EQ(journal.count("removePending"), removals + (c.isSaved ? 1 : 0));
        EXPECT_EQ(journal.count("close"), 0u);
    }
}

TEST_F(PendingResultViewModelTest, ASaveMarksSavingAndDropsTheCopyBeforeItsSavedEvent) {
    // The saver keeps a plain pointer to this local, so the test must wait for the held save to
    // end before it returns.
    Gate gate;
    saver->gate = &gate;
    makeModel();
    // The lambda holds its own shared pointer, which keeps the model alive for as long as the task
    // needs it.
    auto saving = concurrency::spawnOnMain([m = model] { return m->save(); });
    // Waits until the save is held at the gate. Checked earlier, the state might be read before
    // the save has begun.
    runUntil([&] { return gate.isWaiting(); });
    EXPECT_TRUE(model->viewState().isSaving);

    // A second save while the first runs starts nothing and logs nothing.
    const auto start = analytics->events().size();
    run([](PendingResultViewModel& m) { return m.save(); });
    EXPECT_TRUE(eventsSince(start).empty());
    // The one call is the first save's, still held at the gate, so the second never reached the
    // saver.
    EXPECT_EQ(saver->calls().size(), 1u);

    gate.open();
    runUntil([&] { return saving.isDone(); });
    EXPECT_FALSE(model->viewState().isSaving);
    EXPECT_TRUE(model->viewState().isSaved);
    EXPECT_LT(journal.indexOf("removePending"), journal.indexOf("event:pendingResult_s_saved"));

    // Saved: a further save does nothing either; only done closes.
    const auto afterSave = analytics->events().size();
    run([](PendingResultViewModel& m) { return m.save(); });
    EXPECT_TRUE(eventsSince(afterSave).empty());
    EXPECT_EQ(saver->calls().size(), 1u);
    EXPECT_EQ(journal.count("close"), 0u);
    model->done();
    // Counted from before the repeated save, so a lone done event shows both that the repeat
    // logged nothing and that done logs once.
    EXPECT_EQ(eventsSince(afterSave), (std::vector<Event>{plain("pendingResult_a_done")}));
    EXPECT_EQ(journal.count("close"), 1u);
}

TEST_F(PendingResultViewModelTest, ASaveUsesTheMethodStoredNowRatherThanTheOneShown) {
    makeModel();
    saveMethods->current = SaveMethod::newPhotoOriginalDate; // stored, not yet streamed
    // Makes sure the shown and the stored method really differ at this point; if they matched, the
    // checks below would pass whichever one the save used.
    ASSERT_EQ(model->viewState().saveMethod, SaveMethod::newPhotoToday);
    run([](PendingResultViewModel& m) { return m.save(); });
    EXPECT_EQ(analytics->events().back(), withMethod("pendingResult_s_saved", "new_original_date"));
    EXPECT_TRUE(saver->calls().at(0).keepOriginalDate);
}

// ---------------------------------------------------------------------------------------------
// The permission alert and the save settings

TEST_F(PendingResultViewModelTest, TheAlertsSaveAsNewSavesWithTheOriginalDatesWhateverTheSetting) {
    saveMethods->set(SaveMethod::editOriginal);
    // Refuses read and write access, which the editOriginal method needs; saving as a new photo
    // still goes through below with this refusal in place.
    permissions->statuses[ph::PHAccessLevel::readWrite] = ph::PHAuthorizationStatus::denied;
    makeModel();
    run([](PendingResultViewModel& m) { return m.save(); });
    ASSERT_EQ(model->viewState().permissionAlert,
              (vx::PermissionAlert{SaveMethod::editOriginal, true}));
    const auto start = analytics->events().size();

    run([](PendingResultViewModel& m) { return m.saveAsNewInstead(); });

    EXPECT_EQ(eventsSince(start),
              (std::vector<Event>{plain("pendingResult_a_saveAsNewInstead"),
                                  withMethod("pendingResult_s_saved", "new_original_date")}));
    // One call across both attempts: the refused edit stopped before the saver, and only the new
    // photo reached it.
    ASSERT_EQ(saver->calls().size(), 1u);
    EXPECT_EQ(saver->calls()[0].kind, "create");
    EXPECT_TRUE(saver->calls()[0].keepOriginalDate);
    const auto state = model->viewState();
    EXPECT_FALSE(state.permissionAlert);
    EXPECT_TRUE(state.isSaved);
    EXPECT_EQ(journal.count("removePending"), 1u);
}

TEST_F(PendingResultViewModelTest, TheAlertsOpenSettingsLogsClearsTheAlertAndKeepsTheCopy) {
    saveMethods->set(SaveMethod::newPhotoToday);
    // New photos depend on add-only access, so this is the level to refuse for the newPhotoToday
    // method.
    permissions->statuses[ph::PHAccessLevel::addOnly] = ph::PHAuthorizationStatus::denied;
    makeModel();
    run([](PendingResultViewModel& m) { return m.save(); });
    ASSERT_TRUE(model->viewState().permissionAlert);
    const auto start = analytics->events().size();

    run([](PendingResultViewModel& m) { return m.goToSettings(); });

    EXPECT_EQ(eventsSince(start), (std::vector<Event>{plain("pendingResult_a_photoPermissions")}));
    EXPECT_FALSE(model->viewState().permissionAlert);
    // The event has to be logged before the settings are opened, and the shared journal shows that
    // order.
    EXPECT_LT(journal.indexOf("event:pendingResult_a_photoPermissions"),
              journal.indexOf("openSettings"));
    EXPECT_EQ(journal.count("removePending"), 0u);
    // The stored copy is neither removed nor written again on the way to the settings.
    EXPECT_EQ(journal.count("savePending"), 0u);
    EXPECT_EQ(journal.count("close"), 0u);
}

TEST_F(PendingResultViewModelTest, OpenSaveSettingsShowsTheSavingSettingsSheet) {
    makeModel();
    model->openSaveSettings();
    EXPECT_EQ(analytics->events(), (std::vector<Event>{plain("pendingResult_a_saveSettings")}));
    EXPECT_EQ(model->sheet.value(), PendingResultSheet::saveSettings);
    EXPECT_EQ(vx::rawValue(PendingResultSheet::saveSettings), "saveSettings");
    model->sheet = std::nullopt; // the screen closes it
    EXPECT_FALSE(model->sheet.value());
}

TEST_F(PendingResultViewModelTest, TheShownSaveMethodFollowsTheStreamAndDropsRepeatedValues) {
    makeModel();
    // Declared before the observer that captures it by reference, so it is destroyed after it.
    std::vector<SaveMethod> published;
    auto observer = model->state.publisher().sink(
        [&](const PendingResultViewState& s) { published.push_back(s.saveMethod); });
    published.clear(); // the current value arrives first

    saveMethods->set(SaveMethod::editOriginal);
    // Read straight after set(), without running the executor in between, so the model has to take
    // over a streamed value at once.
    EXPECT_EQ(model->viewState().saveMethod, SaveMethod::editOriginal);
    saveMethods->set(SaveMethod::editOriginal);
    saveMethods->set(SaveMethod::newPhotoOriginalDate);
    // Three values are sent but two states are published: the second editOriginal equals the one
    // already shown and causes no new state.
    EXPECT_EQ(published, (std::vector<SaveMethod>{SaveMethod::editOriginal,
                                                  SaveMethod::newPhotoOriginalDate}));
}

TEST_F(PendingResultViewModelTest, AReleasedModelLeavesNoCycleWithTheSaveMethodStream) {
    makeModel();
    std::weak_ptr<PendingResultViewModel> weak = model;
    model.reset();
    // The weak pointer expires only if the fixture held the last owner. A stream subscription with
    // a strong reference to the model would keep it alive and fail here.
    EXPECT_TRUE(weak.expired());
    saveMethods->set(SaveMethod::editOriginal); // reaches nothing
}

// ---------------------------------------------------------------------------------------------
// Discard and done

TEST_F(PendingResultViewModelTest, DiscardRemovesTheCopyBeforeClosing) {
    makeModel();
    run([](PendingResultViewModel& m) { return m.discard(); });
    EXPECT_EQ(analytics->events(), (std::vector<Event>{plain("pendingResult_a_discard")}));
    // The whole journal is compared, so the order is fixed as event, removal, close, and any extra
    // collaborator call fails the test.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"event:pendingResult_a_discard",
                                                           "removePending", "close"}));
}

TEST_F(PendingResultViewModelTest, DoneClosesWithoutTouchingTheCopy) {
    makeModel();
    model->done();
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"event:pendingResult_a_done", "close"}));
}

// The real store on disk: discard empties its folder, and closes when the folder is already gone.
TEST_F(PendingResultViewModelTest, DiscardEmptiesTheFileStoreAndClosesWhenItsFolderIsGone) {
    vx::testing::TempDir folder;
    // A subfolder, so that its absence can be checked while the temporary folder around it
    // remains.
    const auto directory = folder / "PendingResult";
    auto fileStore = std::make_shared<vx::FilePendingResultStore>(
        directory, [] { return foundation::Date::now(); },
        foundation::FileManager::defaultManager());
    // Has to happen before makeModel(), which reads this member when it builds the dependencies.
    store = fileStore;
    // The copy is written only where a HEIF encoder exists. Elsewhere the folder is never created,
    // and both rounds then run against a missing one.
    if (ci::heifEncoderAvailable()) {
        concurrency::runOnMain(
            [fileStore, p = pendingResult()] { return fileStore->savePending(p); });
        ASSERT_TRUE(std::filesystem::exists(directory));
    }
    // With a stored copy, round 0 discards it and round 1 finds the folder already gone; both must
    // close exactly once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        makeModel();
        const auto closes = journal.count("close");
        run([](PendingResultViewModel& m) { return m.discard(); });
        EXPECT_EQ(journal.count("close"), closes + 1);
        // The file store writes nothing to the journal, so the removal is checked on disk and by
        // loading again.
        EXPECT_FALSE(std::filesystem::exists(directory));
        EXPECT_FALSE(concurrency::runOnMain([fileStore] { return fileStore->loadPending(); }));
    }
}

} // namespace
