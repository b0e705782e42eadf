// The result screen's model against stand-ins for every collaborator: one erase from the photo
// and its mask to a shown result, the save outcomes, sharing, editing again, the permission
// alert's buttons, and the pending copy written and dropped with the app's lifecycle. One journal
// records every collaborator call and event in order, so the tests can check what happens before
// what.
#include "editing/result/photo_result_view_model.h"
#include "pipeline/photos/shareable_image.h"
#include "pipeline/storage/file_pending_result_store.h"
#include "platform/concurrency/continuation.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/failure_injection.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "tests/editing/support/editing_fakes.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <atomic>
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
using vx::AppLifecycleEvent;
using vx::PhotoResultViewModel;
using vx::PhotoResultViewState;
using vx::SaveMethod;

// The screen's container takes the model as its store.
static_assert(vx::ViewStateStoreType<PhotoResultViewModel>);

using namespace editing_fakes;

// Drives the result model through its public methods while fakes stand in for its collaborators. A
// test first arranges the fakes, then makes a model, which takes its dependencies from the
// fixture's fields at that moment. It then runs the model's tasks on the main executor and reads
// the state, the logged events and the fakes' recorded calls. For a look at a moment in the middle
// of an erase or a save, a gate holds the fake until the test opens it. The shared pieces, such as
// the journal, the saver and the save methods, come from the base fixture.
class PhotoResultViewModelTest : public SavingScreenTest<PhotoResultViewModel> {
protected:
    PhotoResultViewModelTest() {
        selection->photo = photo;
        inpainter->setResult(erased);
    }
    // The model is released before the drain, so lifecycle work still queued finds no model to act
    // on. The drain runs while the fakes still exist.
    ~PhotoResultViewModelTest() override {
        model.reset();
        MainExecutor::shared().drain();
    }

    // Reads the fields each time it is called, so a fake replaced or changed by a test takes
    // effect with the next makeModel. The values are matched by position, so their order must
    // follow the order of the fields in Dependencies.
    PhotoResultViewModel::Dependencies dependencies() {
        return {selection,
                imageToErase,
                mask,
                saver,
                permissions,
                inpainter,
                saveMethods,
                reviews,
                settingsOpener,
                analytics,
                [this] { journal.add("showSaveSettings"); },
                [this] { journal.add("goBack"); },
                [this] { journal.add("retry"); },
                pending,
                lifecycle,
                backgroundTasks};
    }
    // Replaces the fixture's model. The fakes stay, so their recorded calls and events run on from
    // one model to the next, and tests that make several models count from a mark.
    std::shared_ptr<PhotoResultViewModel>& makeModel() {
        model = PhotoResultViewModel::make(dependencies());
        return model;
    }

    // Starts over with a fresh model on every call, which is what lets the loops below use it once
    // per case. The inpainter must be set to give a result, or the ASSERT fails.
    void loadWithResult() {
        makeModel();
        run([](PhotoResultViewModel& m) { return m.load(); });
        ASSERT_TRUE(model->erasedImage());
    }
    // Sends a lifecycle event and waits for the task it starts to finish.
    void sendLifecycle(AppLifecycleEvent event, const std::string& lastEntry) {
        // The same entry may already be in the journal from an earlier event, so the wait is for
        // one more than before. With one earlier entry it ends at two.
        const auto before = journal.count(lastEntry);
        lifecycle.send(event);
        runUntil([&] { return journal.count(lastEntry) > before; });
        // The awaited entry may be written before its task has fully ended, so what is left in the
        // queue is run as well.
        MainExecutor::shared().drain();
    }

    // Only this image carries properties, so metadata found later in a save or a pending copy must
    // have come from the selection's photo and not from imageToErase.
    ci::CIImage photo = solid(0.2, 0.4, 0.6).settingProperties({{"Orientation", 1}, {"Note", "x"}});
    ci::CIImage imageToErase = solid(0.2, 0.4, 0.6);
    ci::CIImage mask = leftHalfMask();
    // A colour that no input has, so a result cannot be mistaken for the photo or the image to
    // erase.
    ci::CIImage erased = solid(0.9, 0.1, 0.1);
    std::shared_ptr<FakePhotoSelection> selection = std::make_shared<FakePhotoSelection>();
    std::shared_ptr<FakeInpainter> inpainter = std::make_shared<FakeInpainter>(journal);
    std::shared_ptr<FakeReviewStore> reviews = std::make_shared<FakeReviewStore>();
    std::shared_ptr<FakeSettingsOpener> settingsOpener =
        std::make_shared<FakeSettingsOpener>(journal);
    std::shared_ptr<JournalLogger> analytics = std::make_shared<JournalLogger>(journal);
    std::shared_ptr<FakePendingStore> pending = std::make_shared<FakePendingStore>(journal);
    // Held by the fixture itself, so a test can go on sending events after the model that listened
    // is gone.
    combine::PassthroughSubject<AppLifecycleEvent> lifecycle;
    std::shared_ptr<FakeBackgroundTasks> backgroundTasks =
        std::make_shared<FakeBackgroundTasks>(journal);
};

// ---------------------------------------------------------------------------------------------
// Creation and loading

TEST_F(PhotoResultViewModelTest, StartsLoadingWithNothingDrawnAndTheStoresCurrentMethod) {
    // The fake keeps the value read on demand apart from the one it streams, so both are set to
    // describe one consistent store.
    saveMethods->current = SaveMethod::editOriginal;
    saveMethods->subject.send(SaveMethod::editOriginal);
    makeModel();
    // A default state with only the method changed. Comparing whole states also shows that no
    // photo, message or flag is set at creation.
    PhotoResultViewState expected;
    expected.saveMethod = SaveMethod::editOriginal;
    EXPECT_EQ(model->viewState(), expected);
    EXPECT_TRUE(expected.isGeneralLoading);
    EXPECT_FALSE(model->isLoaded());
    EXPECT_TRUE(analytics->events().empty());
}

TEST_F(PhotoResultViewModelTest, LoadDrawsTheOriginalThenErasesOffTheMainThreadAndShowsTheResult) {
    makeModel();
    std::atomic<int> changes{0};
    std::atomic<int> changesOffMain{0};
    // The counters are atomic because the sink would run on whichever thread changes the state,
    // and a change off the main thread is exactly what it has to catch.
    auto watching = model->objectWillChange().sink([&] {
        ++changes;
        if (!MainExecutor::shared().isCurrent())
            ++changesOffMain;
    });
    run([](PhotoResultViewModel& m) { return m.load(); });
    EXPECT_GT(changes.load(), 0);
    EXPECT_EQ(changesOffMain.load(), 0) << "the state changed off the main thread";
    EXPECT_EQ(analytics->events(),
              (std::vector<Event>{plain("photoResult_s_loading"), plain("photoResult_s_removing"),
                                  plain("photoResult_s_removed")}));
    const auto state = model->viewState();
    ASSERT_TRUE(state.beforePhoto);
    ASSERT_TRUE(state.afterPhoto);
    EXPECT_FALSE(state.loadingPhoto);
    EXPECT_FALSE(state.isGeneralLoading);
    EXPECT_FALSE(state.errorMessage);
    EXPECT_EQ(bitmapOf(state.afterPhoto).width(), 8u);
    EXPECT_EQ(bitmapOf(state.beforePhoto).height(), 6u);
    // The properties are kept apart from the drawn bitmap, so that a later save can pass them on
    // with the result.
    EXPECT_EQ(model->originalMetadata(), photo.properties());
    EXPECT_TRUE(model->erasedImage()->isIdenticalTo(erased));

    auto inputs = inpainter->inputs();
    ASSERT_EQ(inputs.size(), 1u);
    // The inpainter gets the image and mask given at creation. The photo from the selection serves
    // only for the original and its properties.
    EXPECT_TRUE(inputs[0].first.isIdenticalTo(imageToErase));
    EXPECT_TRUE(inputs[0].second.isIdenticalTo(mask));
    // One call, made off the main thread, so a slow erase does not block the screen.
    EXPECT_EQ(inpainter->calledOnMain(), std::vector<bool>{false});
}

// The view draws each state it is sent: an erase that ends must never hand it a state with
// neither the preview nor a result, or the bare original flashes in between.
TEST_F(PhotoResultViewModelTest, AFinishedEraseReachesTheViewAsOneChangeWithNoBareOriginal) {
    makeModel();
    std::vector<PhotoResultViewState> received;
    auto watching = model->state.publisher().sink(
        [&](const PhotoResultViewState& s) { received.push_back(s); });
    run([](PhotoResultViewModel& m) { return m.load(); });

    // Finds the first state that shows the preview. Exactly one more state may follow it, which
    // has to drop the preview and bring the result together.
    const auto removing = std::find_if(received.begin(), received.end(),
                                       [](const auto& s) { return s.loadingPhoto != nullptr; });
    ASSERT_NE(removing, received.end()) << "the preview was never shown";
    ASSERT_EQ(std::next(removing) + 1, received.end()) << "the erase ended in more than one change";
    EXPECT_FALSE(std::next(removing)->loadingPhoto);
    EXPECT_TRUE(std::next(removing)->afterPhoto);

    // A second erase over a result: the earlier result gives way to the preview, which gives way
    // to the new result, each in one change.
    inpainter->setResult(solid(0, 0, 1));
    // Forgets the states of the first erase, so the loop below judges only those sent from adjust
    // on.
    received.clear();
    model->adjust(solid(0, 1, 0), leftHalfMask());
    // Adjust returns before its erase has run. The load already logged this event once, so the
    // count of 2 marks the end of the second erase.
    runUntil([&] { return journal.count("event:photoResult_s_removed") == 2; });
    MainExecutor::shared().drain();
    // An open editor counts as cover over the original too, so any one of the three images is
    // enough.
    for (const auto& s : received)
        EXPECT_TRUE(s.loadingPhoto || s.afterPhoto || s.editorImage)
            << "a state with nothing over the original: " << s;
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(received.back().afterPhoto);
}

TEST_F(PhotoResultViewModelTest, ASecondLoadLogsNothingAndErasesNothing) {
    loadWithResult();
    const auto events = analytics->events();
    // The model is already loaded, so this call must return without touching the inpainter, and
    // its count of calls stays at 1.
    run([](PhotoResultViewModel& m) { return m.load(); });
    EXPECT_EQ(analytics->events(), events);
    EXPECT_EQ(inpainter->inputs().size(), 1u);
}

TEST_F(PhotoResultViewModelTest, AnOriginalThatFailsToLoadIsLoggedAndTheEraseGoesOn) {
    // With no photo to give, the selection's load fails. The erase does not depend on it, because
    // it works from imageToErase.
    selection->photo.reset();
    loadWithResult();
    EXPECT_EQ(analytics->names(),
              (std::vector<std::string>{"photoResult_s_loading", "photoResult_s_beforeFailed",
                                        "photoResult_s_removing", "photoResult_s_removed"}));
    EXPECT_FALSE(model->viewState().beforePhoto);
    EXPECT_TRUE(model->viewState().afterPhoto);
    // The metadata becomes an empty object and not null, so a save can pass it on without a
    // special case.
    EXPECT_EQ(model->originalMetadata(), ci::ImageProperties::object());

    // The save then carries no original properties.
    run([](PhotoResultViewModel& m) { return m.save(); });
    ASSERT_EQ(saver->calls().size(), 1u);
    EXPECT_EQ(saver->calls()[0].metadata, ci::ImageProperties::object());
}

TEST_F(PhotoResultViewModelTest, BitmapsThatCannotBeMadeAreReportedAndTheResultIsKept) {
    // Lives outside the block below, so it is still there to be read when rendering works again.
    vx::testing::RecordingAnalyticsClients clients;
    {
        ci::testing::ScopedFailure noRender(ci::testing::kRenderFailure);
        loadWithResult();
    }
    // The error event stands where the removed event would be: the erase itself worked, but its
    // result could not be drawn.
    EXPECT_EQ(analytics->names(),
              (std::vector<std::string>{"photoResult_s_loading", "photoResult_s_beforeFailed",
                                        "photoResult_s_removing", "photoResult_s_error"}));
    const auto state = model->viewState();
    EXPECT_FALSE(state.beforePhoto);
    EXPECT_FALSE(state.afterPhoto);
    EXPECT_FALSE(state.loadingPhoto);
    EXPECT_EQ(state.errorMessage, "general_error");
    // The result exists all the same, so it can still be saved.
    EXPECT_TRUE(model->erasedImage()->isIdenticalTo(erased));
    // Before, removing preview and result: each failed render is one reported error.
    auto reported = clients.calls("product.captureException");
    ASSERT_EQ(reported.size(), 3u);
    for (const auto& call : reported)
        EXPECT_EQ(call.name, "Could not convert CIImage to CGImage");
}

// ---------------------------------------------------------------------------------------------
// Erasing

TEST_F(PhotoResultViewModelTest, WhileErasingTheMaskedAreaIsCutOutOfThePreview) {
    // Holds the fake inpainter in the middle of its erase. It has to be opened before the test
    // ends, or the load never finishes.
    Gate gate;
    inpainter->gate = &gate;
    makeModel();
    // The lambda holds its own pointer to the model, so the model lives as long as the load that
    // uses it.
    auto loading = concurrency::spawnOnMain([m = model] { return m->load(); });
    runUntil([&] { return gate.isWaiting(); });

    const auto state = model->viewState();
    ASSERT_TRUE(state.loadingPhoto);
    EXPECT_FALSE(state.isGeneralLoading);
    EXPECT_FALSE(state.afterPhoto);
    const auto& preview = bitmapOf(state.loadingPhoto);
    ASSERT_EQ(preview.width(), 8u);
    ASSERT_EQ(preview.height(), 6u);
    // The bitmap is 8 wide and the mask covers its left half, columns 0 to 3. Column 1 is
    // therefore fully clear and column 6 fully opaque.
    EXPECT_EQ(alphaAt(preview, 1, 2), 0) << "under the mask";
    EXPECT_EQ(alphaAt(preview, 6, 2), 255) << "outside the mask";

    // Backgrounding now writes nothing: no result yet, and an erase runs.
    lifecycle.send(AppLifecycleEvent::didEnterBackground);
    // There is no journal entry to wait for when nothing should happen, so the queue is run empty
    // before the check.
    MainExecutor::shared().drain();
    EXPECT_TRUE(pending->saved().empty());

    gate.open();
    runUntil([&] { return loading.isDone(); });
    EXPECT_FALSE(model->viewState().loadingPhoto);
    EXPECT_TRUE(model->viewState().afterPhoto);
}

TEST_F(PhotoResultViewModelTest, APreviewFilterThatYieldsNothingLeavesThePreviewEmpty) {
    // Without this filter the preview cannot be composed. That costs only the preview: the erase
    // still reaches the gate and ends with a result.
    ci::testing::ScopedFailure noFilter("CISourceOutCompositing");
    Gate gate;
    inpainter->gate = &gate;
    makeModel();
    auto loading = concurrency::spawnOnMain([m = model] { return m->load(); });
    runUntil([&] { return gate.isWaiting(); });
    EXPECT_FALSE(model->viewState().loadingPhoto);
    gate.open();
    runUntil([&] { return loading.isDone(); });
    EXPECT_TRUE(model->viewState().afterPhoto);
}

TEST_F(PhotoResultViewModelTest, AFailedEraseShowsTheGeneralErrorAndLeavesNothingToSave) {
    inpainter->setResult(std::nullopt);
    makeModel();
    run([](PhotoResultViewModel& m) { return m.load(); });
    EXPECT_EQ(analytics->names().back(), "photoResult_s_error");
    const auto state = model->viewState();
    EXPECT_EQ(state.errorMessage, "general_error");
    EXPECT_FALSE(state.loadingPhoto);
    EXPECT_FALSE(state.afterPhoto);
    EXPECT_TRUE(state.beforePhoto);
    // With no result stored, save and share both stop after logging their first event, as the
    // checks below show.
    EXPECT_FALSE(model->erasedImage());

    run([](PhotoResultViewModel& m) { return m.save(); });
    run([](PhotoResultViewModel& m) { return m.share(); });
    EXPECT_EQ(analytics->last("photoResult_a_save"), plain("photoResult_a_save"));
    EXPECT_EQ(analytics->names().back(), "photoResult_a_share");
    EXPECT_FALSE(analytics->last("photoResult_a_saveWithMethod"));
    EXPECT_TRUE(saver->calls().empty());
    EXPECT_FALSE(model->viewState().shareItem);
}

TEST_F(PhotoResultViewModelTest, ACancelledLoadOrEraseEndsTheLoadWithoutAnError) {
    // A cancel during the original's load comes before the erase begins, so it leaves one event
    // and no erase. A cancel during the erase leaves two events and one erase.
    const struct {
        const char* name;
        bool originalCancels, eraseCancels;
        std::vector<std::string> events;
        std::size_t erases;
    } cases[] = {
        {"the original's load", true, false, {"photoResult_s_loading"}, 0},
        {"the erase", false, true, {"photoResult_s_loading", "photoResult_s_removing"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new logger per case makes its events start empty. It has to be set before makeModel,
        // which reads the field.
        analytics = std::make_shared<JournalLogger>(journal);
        // Both flags are written on every pass, so the cancel of the first case does not carry
        // over into the second.
        selection->cancels = c.originalCancels;
        inpainter->cancels = c.eraseCancels;
        // The inpainter is shared by the cases, so its calls are counted as a difference: 0 in the
        // first case and 1 in the second.
        const std::size_t erasesBefore = inpainter->inputs().size();
        makeModel();
        // The cancel leaves load as an exception and is not turned into a state, so whoever
        // started the load sees it.
        EXPECT_THROW(run([](PhotoResultViewModel& m) { return m.load(); }),
                     concurrency::CancellationError);
        EXPECT_EQ(analytics->names(), c.events);
        EXPECT_EQ(inpainter->inputs().size() - erasesBefore, c.erases);
        EXPECT_FALSE(model->viewState().errorMessage) << "a cancel is no failure to show";
        EXPECT_FALSE(model->erasedImage());
    }
}

TEST_F(PhotoResultViewModelTest, AFailedEraseAgainKeepsTheEarlierResultForSaveAndThePendingCopy) {
    loadWithResult();
    inpainter->setResult(std::nullopt);
    model->adjust(solid(0, 1, 0), leftHalfMask());
    // The first load logged no error, so finding one means that the second erase has ended.
    runUntil([&] { return analytics->last("photoResult_s_error").has_value(); });
    EXPECT_FALSE(model->viewState().afterPhoto);
    // The drawn photo and the image kept for saving are separate. A failed second erase takes away
    // the first but leaves the second, so the earlier work is not lost.
    EXPECT_TRUE(model->erasedImage()->isIdenticalTo(erased));

    sendLifecycle(AppLifecycleEvent::didEnterBackground, "endTask:1");
    ASSERT_EQ(pending->saved().size(), 1u);
    EXPECT_TRUE(pending->saved()[0].image.isIdenticalTo(erased));
    run([](PhotoResultViewModel& m) { return m.save(); });
    ASSERT_EQ(saver->calls().size(), 1u);
    EXPECT_TRUE(saver->calls()[0].image.isIdenticalTo(erased));
}

// ---------------------------------------------------------------------------------------------
// Saving

TEST_F(PhotoResultViewModelTest, SaveOutcomesEndInTheStateAndInOneEvent) {
    const std::string saveError = foundation::localized("save_changes_as_new_error");
    // A key missing from the table would come back as itself, and the comparison below would then
    // pass without any real text.
    ASSERT_NE(saveError, "save_changes_as_new_error") << "the string table lacks the text";
    for (const auto& c : saveOutcomeCases("photoResult")) {
        SCOPED_TRACE(c.name);
        // The case is set up before the model is made, so the new model starts with that case's
        // method and permissions.
        arrange(c);
        loadWithResult();
        const auto eventsBefore = analytics->events().size();

        run([](PhotoResultViewModel& m) { return m.save(); });

        auto events = analytics->events();
        // The logger is shared by all cases, so the events logged up to the save are cut off and
        // only this save's three remain.
        events.erase(events.begin(), events.begin() + static_cast<long>(eventsBefore));
        EXPECT_EQ(events, (std::vector<Event>{plain("photoResult_a_save"),
                                              withMethod("photoResult_a_saveWithMethod",
                                                         std::string(vx::rawValue(c.method))),
                                              c.outcomeEvent}));
        // The saver must get the erased image together with the original photo's properties and
        // identifier, and not anything from the image that was sent to the inpainter.
        expectSaverCalls(*saver, c, erased, photo.properties(), "photo-1");
        const auto state = model->viewState();
        EXPECT_EQ(state.isSaved, c.isSaved);
        EXPECT_EQ(state.permissionAlert, c.alert);
        EXPECT_FALSE(state.isGeneralLoading);
        EXPECT_EQ(state.errorMessage, c.showsSaveError ? std::optional(saveError) : std::nullopt);
    }
}

TEST_F(PhotoResultViewModelTest,
       ASaveShowsTheLoadingIndicatorAndDropsThePendingCopyBeforeItsEvent) {
    // Stops the save inside the saver, the only time at which the loading indicator can be seen.
    Gate gate;
    saver->gate = &gate;
    loadWithResult();
    auto saving = concurrency::spawnOnMain([m = model] { return m->save(); });
    runUntil([&] { return gate.isWaiting(); });
    EXPECT_TRUE(model->viewState().isGeneralLoading);
    gate.open();
    runUntil([&] { return saving.isDone(); });
    EXPECT_FALSE(model->viewState().isGeneralLoading);
    EXPECT_TRUE(model->viewState().isSaved);
    EXPECT_LT(journal.indexOf("removePending"), journal.indexOf("event:photoResult_s_saved"));
}

TEST_F(PhotoResultViewModelTest, ASaveUsesTheMethodStoredNowRatherThanTheOneShown) {
    loadWithResult();
    saveMethods->current = SaveMethod::newPhotoOriginalDate; // stored, not yet streamed
    // The screen still shows the old method, which proves that the save below reads the store and
    // not the state.
    ASSERT_EQ(model->viewState().saveMethod, SaveMethod::newPhotoToday);
    run([](PhotoResultViewModel& m) { return m.save(); });
    EXPECT_EQ(analytics->last("photoResult_s_saved"),
              withMethod("photoResult_s_saved", "new_original_date"));
    EXPECT_TRUE(saver->calls().at(0).keepOriginalDate);
}

TEST_F(PhotoResultViewModelTest, ASuccessfulSaveAsksForAReviewOnlyWhenTheStoreAllowsIt) {
    // Each pass loads a new model, so the flag is decided anew and a value from the earlier pass
    // cannot count.
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        reviews->answer = allowed;
        loadWithResult();
        run([](PhotoResultViewModel& m) { return m.save(); });
        EXPECT_EQ(model->viewState().shouldRequestReview, allowed);
    }
}

TEST_F(PhotoResultViewModelTest, TheAlertsSaveAsNewSavesWithTheOriginalDatesWhateverTheSetting) {
    saveMethods->set(SaveMethod::editOriginal);
    // Editing the original needs read and write access, so denying that level is what brings up
    // the alert for this method.
    permissions->statuses[ph::PHAccessLevel::readWrite] = ph::PHAuthorizationStatus::denied;
    loadWithResult();
    run([](PhotoResultViewModel& m) { return m.save(); });
    ASSERT_EQ(model->viewState().permissionAlert,
              (vx::PermissionAlert{SaveMethod::editOriginal, true}));
    const auto eventsBefore = analytics->events().size();

    run([](PhotoResultViewModel& m) { return m.saveAsNewInstead(); });

    auto events = analytics->events();
    events.erase(events.begin(), events.begin() + static_cast<long>(eventsBefore));
    // This path logs no method event, and the saved event names new_original_date although the
    // setting is still edit_original.
    EXPECT_EQ(events, (std::vector<Event>{plain("photoResult_a_saveAsNewInstead"),
                                          withMethod("photoResult_s_saved", "new_original_date")}));
    EXPECT_FALSE(model->viewState().permissionAlert);
    EXPECT_TRUE(model->viewState().isSaved);
    // The refused save stopped at the permission check, so the only call to the saver is the one
    // made from the alert.
    ASSERT_EQ(saver->calls().size(), 1u);
    EXPECT_EQ(saver->calls()[0].kind, "create");
    EXPECT_TRUE(saver->calls()[0].keepOriginalDate);
}

TEST_F(PhotoResultViewModelTest, TheAlertsOpenSettingsOpensThemThenKeepsThePendingCopy) {
    saveMethods->set(SaveMethod::editOriginal);
    permissions->statuses[ph::PHAccessLevel::readWrite] = ph::PHAuthorizationStatus::denied;
    loadWithResult();
    run([](PhotoResultViewModel& m) { return m.save(); });
    ASSERT_TRUE(model->viewState().permissionAlert);

    run([](PhotoResultViewModel& m) { return m.goToSettings(); });

    EXPECT_FALSE(model->viewState().permissionAlert);
    EXPECT_EQ(analytics->last("photoResult_a_photoPermissions"),
              withMethod("photoResult_a_photoPermissions", "edit_original"));
    EXPECT_EQ(analytics->last("photoResult_s_persisted"),
              (Event{"photoResult_s_persisted",
                     AnalyticsParameters{{"reason", std::string("settings")}}}));
    const auto entries = journal.entries();
    // The last six entries show the order. Settings open first, then the write runs inside a
    // background task, which ends only after the outcome has been logged.
    const std::vector<std::string> tail(entries.end() - 6, entries.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"event:photoResult_a_photoPermissions", "openSettings",
                                        "beginTask:PendingResult", "savePending",
                                        "event:photoResult_s_persisted", "endTask:1"}));

    // The following background event writes it again.
    sendLifecycle(AppLifecycleEvent::didEnterBackground, "endTask:2");
    // Writing the copy for the settings does not stop the later write: the background event saves
    // again, under a second task and with its own reason.
    EXPECT_EQ(pending->saved().size(), 2u);
    EXPECT_EQ(analytics->last("photoResult_s_persisted"),
              (Event{"photoResult_s_persisted",
                     AnalyticsParameters{{"reason", std::string("background")}}}));
}

TEST_F(PhotoResultViewModelTest, OpenSettingsWithoutAnAlertLogsAnEmptyMethod) {
    loadWithResult();
    // There is no alert to take a method from, yet the event still carries the parameter and the
    // settings still open.
    run([](PhotoResultViewModel& m) { return m.goToSettings(); });
    EXPECT_EQ(analytics->last("photoResult_a_photoPermissions"),
              withMethod("photoResult_a_photoPermissions", ""));
    EXPECT_EQ(journal.count("openSettings"), 1u);
}

TEST_F(PhotoResultViewModelTest, CancellingTheAlertLogsAndClearsIt) {
    // The method here is the default, a new photo, which asks for add-only access. Denying read
    // and write would not be the matching refusal.
    permissions->statuses[ph::PHAccessLevel::addOnly] = ph::PHAuthorizationStatus::denied;
    loadWithResult();
    run([](PhotoResultViewModel& m) { return m.save(); });
    ASSERT_TRUE(model->viewState().permissionAlert);
    // A plain call and not a task, so the state can be checked straight away without running the
    // executor.
    model->dismissPermissionAlert();
    EXPECT_FALSE(model->viewState().permissionAlert);
    EXPECT_EQ(analytics->events().back(), plain("photoResult_a_dismissPermissions"));
}

// ---------------------------------------------------------------------------------------------
// The save method shown

TEST_F(PhotoResultViewModelTest, TheShownSaveMethodFollowsTheStreamAndDropsRepeatedValues) {
    makeModel();
    int announcements = 0;
    // Subscribed after creation, so the changes made while the model was set up are not counted.
    auto watching = model->objectWillChange().sink([&] { ++announcements; });

    // Traced over the three values, the count goes 0, 1, 1: only a value that differs from the one
    // shown announces a change.
    saveMethods->set(SaveMethod::newPhotoToday); // equal to the current one: dropped
    EXPECT_EQ(announcements, 0);
    saveMethods->set(SaveMethod::editOriginal);
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(model->viewState().saveMethod, SaveMethod::editOriginal);
    saveMethods->set(SaveMethod::editOriginal);
    EXPECT_EQ(announcements, 1);

    // The event carries the method shown at that moment and is logged before the callback, whose
    // entry is therefore the last in the journal.
    model->openSaveSettings();
    EXPECT_EQ(analytics->events().back(),
              withMethod("photoResult_a_saveSettings", "edit_original"));
    EXPECT_EQ(journal.entries().back(), "showSaveSettings");
}

// ---------------------------------------------------------------------------------------------
// Sharing, editing, leaving

TEST_F(PhotoResultViewModelTest, ShareOffersTheResultWithTheShareMessageAndANewIdEachTime) {
    loadWithResult();
    run([](PhotoResultViewModel& m) { return m.share(); });
    // A copy, because the next share replaces the item in the state and the two ids are compared
    // at the end.
    const auto first = model->viewState().shareItem;
    ASSERT_TRUE(first);
    const std::string text = foundation::localized("share_message");
    EXPECT_NE(text, "share_message") << "the string table lacks the text";
    EXPECT_EQ(first->message, text);
    // any_cast needs the exact type that was stored, which is the pointer to the interface. The
    // concrete type is reached only by the second cast.
    auto source = std::any_cast<std::shared_ptr<ui::ActivityItemSource>>(first->content);
    auto shareable = std::dynamic_pointer_cast<vx::ShareableImage>(source);
    ASSERT_TRUE(shareable);
    EXPECT_EQ(shareable->title(), text);
    EXPECT_EQ(shareable->image().width(), 8u);
    EXPECT_EQ(analytics->events().back(), plain("photoResult_a_share"));

    run([](PhotoResultViewModel& m) { return m.share(); });
    // The content is the same as before, so only a new id can tell the second share from the
    // first.
    EXPECT_NE(model->viewState().shareItem->id, first->id);
}

TEST_F(PhotoResultViewModelTest, AShareItemThatCannotBeRenderedShowsTheGeneralError) {
    loadWithResult();
    {
        // Begins after the load, so the result exists and only the render for the share fails.
        ci::testing::ScopedFailure noRender(ci::testing::kRenderFailure);
        run([](PhotoResultViewModel& m) { return m.share(); });
    }
    EXPECT_FALSE(model->viewState().shareItem);
    EXPECT_EQ(model->viewState().errorMessage, "general_error");
    model->clearError();
    EXPECT_FALSE(model->viewState().errorMessage);
    EXPECT_EQ(analytics->events().back(), plain("photoResult_a_clearError"));
}

TEST_F(PhotoResultViewModelTest, EditOpensTheEditorOverTheResultOrOverTheImageBeforeOne) {
    // A failed erase leaves no result, so edit has to fall back on the image that was given to the
    // erase.
    inpainter->setResult(std::nullopt);
    makeModel();
    run([](PhotoResultViewModel& m) { return m.load(); });
    run([](PhotoResultViewModel& m) { return m.edit(); });
    ASSERT_TRUE(model->viewState().editorImage);
    EXPECT_TRUE(model->viewState().editorImage->isIdenticalTo(imageToErase));

    inpainter->setResult(erased);
    loadWithResult();
    run([](PhotoResultViewModel& m) { return m.edit(); });
    EXPECT_TRUE(model->viewState().editorImage->isIdenticalTo(erased));
    EXPECT_EQ(analytics->events().back(), plain("photoResult_a_edit"));
}

TEST_F(PhotoResultViewModelTest, AdjustErasesTheNewImageAfterDroppingTheCopyAndAllowsASecondSave) {
    loadWithResult();
    run([](PhotoResultViewModel& m) { return m.save(); });
    // Makes sure that there is a saved flag for the second erase to clear. Without it the later
    // check would prove nothing.
    ASSERT_TRUE(model->viewState().isSaved);
    run([](PhotoResultViewModel& m) { return m.edit(); });

    const auto newImage = solid(0, 1, 0);
    const auto newMask = leftHalfMask();
    const auto second = solid(0, 0, 1);
    inpainter->setResult(second);
    // Marks the end of the journal so far, so that the order below covers only what adjust sets
    // off.
    const auto entriesBefore = journal.entries().size();
    model->adjust(newImage, newMask);
    // Returns at once: the editor is closed, the erase has not started.
    EXPECT_FALSE(model->viewState().editorImage);
    EXPECT_EQ(inpainter->inputs().size(), 1u);
    EXPECT_TRUE(model->imageToErase().isIdenticalTo(newImage));
    EXPECT_TRUE(model->mask().isIdenticalTo(newMask));

    runUntil([&] { return journal.count("event:photoResult_s_removed") == 2; });
    auto entries = journal.entries();
    entries.erase(entries.begin(), entries.begin() + static_cast<long>(entriesBefore));
    // The copy is dropped before the erase begins, so no copy of the replaced result is left while
    // the new one is being made.
    EXPECT_EQ(entries, (std::vector<std::string>{"event:photoResult_a_adjust", "removePending",
                                                 "event:photoResult_s_removing", "inpaint",
                                                 "event:photoResult_s_removed"}));
    EXPECT_TRUE(inpainter->inputs().back().first.isIdenticalTo(newImage));
    EXPECT_FALSE(model->viewState().isSaved);
    EXPECT_TRUE(model->erasedImage()->isIdenticalTo(second));

    // The saved flag was cleared with the new erase, so this save reaches the saver a second time
    // and carries the new result.
    run([](PhotoResultViewModel& m) { return m.save(); });
    EXPECT_EQ(saver->calls().size(), 2u);
    EXPECT_TRUE(saver->calls().back().image.isIdenticalTo(second));
}

TEST_F(PhotoResultViewModelTest, CloseLeavesTheFlowBeforeDroppingTheCopyAndRetryGoesBack) {
    loadWithResult();
    run([](PhotoResultViewModel& m) { return m.close(); });
    const auto entries = journal.entries();
    // The flow is left first, so the person does not wait for the stored copy to be deleted.
    EXPECT_EQ(std::vector<std::string>(entries.end() - 3, entries.end()),
              (std::vector<std::string>{"event:photoResult_a_close", "goBack", "removePending"}));

    model->retry();
    const auto afterRetry = journal.entries();
    EXPECT_EQ(std::vector<std::string>(afterRetry.end() - 2, afterRetry.end()),
              (std::vector<std::string>{"event:photoResult_a_retry", "retry"}));
}

// ---------------------------------------------------------------------------------------------
// The pending copy

TEST_F(PhotoResultViewModelTest, BackgroundingWithAnUnsavedResultKeepsOneCopyAndReturningDropsIt) {
    loadWithResult();
    // The two times taken around the write give the range in which the copy's creation time must
    // fall.
    const auto earliest = foundation::Date::now();
    sendLifecycle(AppLifecycleEvent::didEnterBackground, "endTask:1");
    const auto latest = foundation::Date::now();

    ASSERT_EQ(pending->saved().size(), 1u);
    const auto kept = pending->saved()[0];
    EXPECT_EQ(kept.photoId, "photo-1");
    EXPECT_TRUE(kept.image.isIdenticalTo(erased));
    EXPECT_EQ(kept.metadata, photo.properties());
    EXPECT_GE(kept.createdAt, earliest);
    EXPECT_LE(kept.createdAt, latest);
    const auto entries = journal.entries();
    EXPECT_EQ(std::vector<std::string>(entries.end() - 4, entries.end()),
              (std::vector<std::string>{"beginTask:PendingResult", "savePending",
                                        "event:photoResult_s_persisted", "endTask:1"}));

    // The copy is needed only while the app is away. Once it is active again the model itself
    // still holds the result.
    sendLifecycle(AppLifecycleEvent::didBecomeActive, "removePending");
    EXPECT_EQ(journal.entries().back(), "removePending");
}

TEST_F(PhotoResultViewModelTest, NothingIsKeptBeforeAResultOrAfterASave) {
    makeModel(); // not loaded: no result
    lifecycle.send(AppLifecycleEvent::didEnterBackground);
    MainExecutor::shared().drain();
    EXPECT_TRUE(pending->saved().empty());

    loadWithResult();
    run([](PhotoResultViewModel& m) { return m.save(); });
    lifecycle.send(AppLifecycleEvent::didEnterBackground);
    MainExecutor::shared().drain();
    EXPECT_TRUE(pending->saved().empty());
    // The check comes before a background task is begun, so neither of the two events asked the
    // system for extra time.
    EXPECT_EQ(journal.count("beginTask:PendingResult"), 0u);
    // Becoming active drops the stored copy whatever the state.
    const auto removals = journal.count("removePending");
    // Removal does not depend on having a result or on having saved, so a copy left from earlier
    // goes as well.
    sendLifecycle(AppLifecycleEvent::didBecomeActive, "removePending");
    EXPECT_EQ(journal.count("removePending"), removals + 1);
}

TEST_F(PhotoResultViewModelTest, AFailedWriteIsLoggedWithTheStartOfItsErrorAndTheTaskStillEnds) {
    // The error text is 150 characters long and the event may carry only the first 100, so the
    // expected value is 100 of the same letter.
    pending->failure = std::string(150, 'e');
    loadWithResult();
    sendLifecycle(AppLifecycleEvent::didEnterBackground, "endTask:1");
    EXPECT_EQ(analytics->last("photoResult_s_persistFailed"),
              (Event{"photoResult_s_persistFailed",
                     AnalyticsParameters{{"reason", std::string("background")},
                                         {"error", std::string(100, 'e')}}}));
    EXPECT_FALSE(analytics->last("photoResult_s_persisted"));
    // The task is ended on the failure path too. A background task left open would run until the
    // system's time for it is up.
    EXPECT_EQ(journal.entries().back(), "endTask:1");
}

TEST_F(PhotoResultViewModelTest, AReleasedModelIgnoresLifecycleEventsAndLeavesNoCycle) {
    loadWithResult();
    std::weak_ptr<PhotoResultViewModel> weak = model;
    // The queued task must not own the model, or the weak pointer below would not expire.
    lifecycle.send(AppLifecycleEvent::didBecomeActive); // its task is queued, not yet run
    const auto removals = journal.count("removePending");
    model.reset();
    EXPECT_TRUE(weak.expired()) << "something still holds the model";
    // Runs the task queued before the release. It finds no model, so the number of removals stays
    // as it was.
    MainExecutor::shared().drain();
    lifecycle.send(AppLifecycleEvent::didEnterBackground);
    MainExecutor::shared().drain();
    EXPECT_EQ(journal.count("removePending"), removals);
    EXPECT_TRUE(pending->saved().empty());
}

// The copy reaches the real store on disk and comes back from it; becoming active removes it.
TEST_F(PhotoResultViewModelTest, TheKeptCopyLoadsBackFromTheFileStore) {
    // The file store writes its copy as an HEIF image, so on a machine without an encoder there is
    // nothing to check.
    if (!ci::heifEncoderAvailable())
        GTEST_SKIP() << "no HEIF encoder on this machine";
    vx::testing::TempDir folder;
    auto store = std::make_shared<vx::FilePendingResultStore>(
        folder / "PendingResult", [] { return foundation::Date::now(); },
        foundation::FileManager::defaultManager());
    // The local variable has the method's name and hides it in its own initializer, so the method
    // has to be called through this.
    auto dependencies = this->dependencies();
    // Only the store is real. The background tasks are still the fake, so the journal gets the
    // endTask entry that the test waits for.
    dependencies.pendingResults = store;
    model = PhotoResultViewModel::make(std::move(dependencies));
    run([](PhotoResultViewModel& m) { return m.load(); });

    sendLifecycle(AppLifecycleEvent::didEnterBackground, "endTask:1");
    EXPECT_EQ(analytics->last("photoResult_s_persisted")->name, "photoResult_s_persisted");
    auto kept = concurrency::runOnMain([store] { return store->loadPending(); });
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->photoId, "photo-1");
    // Only the size is compared, because an encoded image need not come back with exactly the same
    // pixels.
    EXPECT_EQ(kept->image.extent(), erased.extent());

    lifecycle.send(AppLifecycleEvent::didBecomeActive);
    MainExecutor::shared().drain();
    // The real store writes nothing to the journal, so the test waits until the folder is gone
    // from the disk.
    runUntil([&] { return !std::filesystem::exists(folder / "PendingResult"); });
    EXPECT_FALSE(concurrency::runOnMain([store] { return store->loadPending(); }));
}

} // namespace
