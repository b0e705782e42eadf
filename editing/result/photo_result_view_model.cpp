/*
 * Runs the erase behind the result screen and publishes its progress, result and errors as state.
 * Loading fetches the original for comparison and metadata, then erases; adjusting swaps the image
 * and mask and erases again. The latest result is kept as an image apart from the bitmaps in the
 * state, and saving, sharing, further editing and the pending copy all start from it. That pending
 * copy is stored when the user leaves for the background or the settings, and removed on return,
 * after a save, on adjusting and on closing.
 */
#include "editing/result/photo_result_view_model.h"

#include "editing/widgets/save_outcome_report.h"
#include "pipeline/photos/shareable_image.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/task_handle.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/date.h"
#include "services/general_error.h"

#include <cassert>
#include <exception>
#include <utility>

namespace vx {

namespace {

// Reads the setting up front, so the first snapshot already shows the right save method without
// waiting for the publisher.
PhotoResultViewState initialState(SaveMethod saveMethod) {
    PhotoResultViewState state;
    state.saveMethod = saveMethod;
    return state;
}

// Every bitmap gets a fresh context: nothing is cached between renders.
std::optional<cg::CGImage> renderBitmap(const ci::CIImage& image) {
    auto bitmap = ci::CIContext().createCGImage(image, image.extent());
    if (!bitmap)
        GeneralError::report("Could not convert CIImage to CGImage");
    return bitmap;
}

// Null when the bitmap could not be made; the failure has been reported by then, and callers
// decide what the screen shows.
std::shared_ptr<const ViewImageReference> renderViewImage(const ci::CIImage& image) {
    auto bitmap = renderBitmap(image);
    if (!bitmap)
        return nullptr;
    return std::make_shared<CoreGraphicsViewImageReference>(std::move(*bitmap));
}

// The chain is started from a worker so that nothing of it, not even its first synchronous
// steps, runs on the main thread; the awaiting model still resumes on main.
concurrency::Task<ci::CIImage> inpaintOffMain(std::shared_ptr<Inpainting> inpainter,
                                              ci::CIImage image, ci::CIImage mask) {
    co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
    // Image and mask came in by value, so a later `adjust` can replace the model's fields without
    // changing a run under way.
    co_return co_await inpainter->inpaint(std::move(image), std::move(mask));
}

} // namespace

// Construction and subscription are separate because `weak_from_this` yields an empty pointer
// until a `shared_ptr` owns the model, which is not yet so inside the constructor.
std::shared_ptr<PhotoResultViewModel> PhotoResultViewModel::make(Dependencies dependencies) {
    auto model = std::make_shared<PhotoResultViewModel>(PassKey{}, std::move(dependencies));
    model->subscribe();
    return model;
}

// The first state reads the store from the parameter, so it must be initialised before
// `dependencies_` moves the parameter away; the later members read `dependencies_` instead.
// Members are initialised in the order the class declares them, whatever the order written here,
// so moving a declaration can break this.
PhotoResultViewModel::PhotoResultViewModel(PassKey, Dependencies dependencies)
    : state(*this, initialState(dependencies.saveMethodStore->saveMethod())),
      dependencies_(std::move(dependencies)), imageToErase_(dependencies_.imageToErase),
      mask_(dependencies_.mask), originalMetadata_(ci::ImageProperties::object()),
      saver_(dependencies_.imageSaver.creating, dependencies_.imageSaver.editing,
             dependencies_.permissions) {
    // The callbacks for going back, retrying and showing the save settings are left out because
    // they may be empty; each is tested before its call.
    assert(dependencies_.photoSelection && dependencies_.imageSaver.creating &&
           dependencies_.imageSaver.editing && dependencies_.permissions &&
           dependencies_.inpainter && dependencies_.saveMethodStore &&
           dependencies_.requestReviewStore.retrieving && dependencies_.settingsOpener &&
           dependencies_.analytics && dependencies_.pendingResults &&
           dependencies_.backgroundTasks && "the result screen needs every collaborator");
}

PhotoResultViewModel::~PhotoResultViewModel() {
    // End both observations before the state they write goes.
    saveMethodObserver_.reset();
    lifecycleObserver_.reset();
}

void PhotoResultViewModel::subscribe() {
    // The model owns both observers, so a strong pointer captured in their closures would form a
    // cycle and keep the model alive for good.
    std::weak_ptr<PhotoResultViewModel> weak = weak_from_this();
    saveMethodObserver_ =
        dependencies_.saveMethodStore->saveMethodPublisher().removeDuplicates().sinkWeak(
            weak, [](PhotoResultViewModel& model, SaveMethod method) {
                model.state.modify([method](PhotoResultViewState& s) { s.saveMethod = method; });
            });
    lifecycleObserver_ = dependencies_.appLifecycle.sink([weak](AppLifecycleEvent event) {
        // The task holds the model only from its start, and only when it still exists then.
        concurrency::spawnOnMain([weak, event]() -> concurrency::Task<void> {
            // The locked pointer lives in the task and keeps the model alive until the event has
            // been handled.
            auto model = weak.lock();
            if (!model)
                co_return;
            co_await model->handleLifecycleEvent(event);
        });
    });
}

void PhotoResultViewModel::log(const std::string& name,
                               const std::optional<AnalyticsParameters>& parameters) const {
    dependencies_.analytics->logEvent(name, parameters);
}

concurrency::Task<void> PhotoResultViewModel::load() {
    // Holds the model through the suspensions below, even if the screen lets go of it meanwhile.
    // The other tasks started from controls do the same.
    auto self = shared_from_this();
    if (isLoaded_)
        co_return;
    // Set before the first suspension, so a second call that comes while the photo is still
    // loading returns as well.
    isLoaded_ = true;
    log("photoResult_s_loading");

    std::optional<ci::CIImage> original;
    try {
        original = co_await dependencies_.photoSelection->load();
    } catch (const concurrency::CancellationError&) {
        // Passed on, so a cancelled load does not go on to start the erase.
        throw;
    } catch (...) {
        // Only logged: the erase runs all the same with the editor's image.
    }
    if (original) {
        // Saves and the pending copy carry these properties; if the original failed to load, they
        // keep the empty object from construction.
        originalMetadata_ = original->properties();
        if (auto before = renderViewImage(*original))
            state.modify([&](PhotoResultViewState& s) { s.beforePhoto = std::move(before); });
        else
            log("photoResult_s_beforeFailed");
    } else {
        log("photoResult_s_beforeFailed");
    }
    co_await erase();
}

// Source-out keeps the image in proportion to the mask's transparency: mask alpha 0 keeps a pixel
// whole, 0.25 keeps 75% of it and 1 removes it, which leaves the hole the view's highlight shows
// through. The crop holds the preview to the photo's own extent, so it lines up with the other
// layers.
std::shared_ptr<const ViewImageReference> PhotoResultViewModel::makeRemovingPreview() const {
    auto cut = ci::filters::sourceOutCompositing(imageToErase_, mask_);
    if (!cut)
        return nullptr;
    return renderViewImage(cut->cropped(imageToErase_.extent()));
}

concurrency::Task<void> PhotoResultViewModel::erase() {
    auto preview = makeRemovingPreview();
    // Made as one change, so no snapshot mixes the old result with the new removal. Clearing
    // `isSaved` lets the coming result be saved in its turn.
    state.modify([&](PhotoResultViewState& s) {
        s.isGeneralLoading = false;
        s.afterPhoto = nullptr;
        s.isSaved = false;
        s.loadingPhoto = std::move(preview);
    });
    log("photoResult_s_removing");

    std::optional<ci::CIImage> result;
    try {
        result = co_await inpaintOffMain(dependencies_.inpainter, imageToErase_, mask_);
    } catch (const concurrency::CancellationError&) {
        throw;
    } catch (...) {
        // Dropped: the screen shows the general message, never the error's own text.
    }
    if (!result) {
        // An earlier result, if any, stays what save, share and the pending copy use.
        state.modify([](PhotoResultViewState& s) {
            s.loadingPhoto = nullptr;
            s.errorMessage = "general_error";
        });
        log("photoResult_s_error");
        co_return;
    }

    // Kept before the display bitmap is made and whatever comes of it: if that render fails, the
    // error shows but the result itself can still be saved.
    erasedImage_ = *result;
    // One change: the preview gives way to the result with no bare original in between.
    auto after = renderViewImage(*result);
    const bool rendered = after != nullptr;
    state.modify([&](PhotoResultViewState& s) {
        s.loadingPhoto = nullptr;
        if (rendered)
            s.afterPhoto = std::move(after);
        else
            s.errorMessage = "general_error";
    });
    log(rendered ? "photoResult_s_removed" : "photoResult_s_error");
}

concurrency::Task<void> PhotoResultViewModel::edit() {
    auto self = shared_from_this();
    log("photoResult_a_edit");
    // Editing builds on the latest result, so a second erase adds to the first; before there is
    // one, the editor opens on the image that was to be erased.
    ci::CIImage image = erasedImage_.value_or(imageToErase_);
    state.modify([&](PhotoResultViewState& s) { s.editorImage = image; });
    co_return;
}

concurrency::Task<void> PhotoResultViewModel::save() {
    auto self = shared_from_this();
    log("photoResult_a_save");
    // The tap is logged even when there is nothing to save yet.
    if (!erasedImage_)
        co_return;
    co_await saveWithCurrentMethod();
}

concurrency::Task<void> PhotoResultViewModel::saveWithCurrentMethod() {
    // Read now rather than from the state: the setting is the truth at the moment of saving.
    const SaveMethod method = dependencies_.saveMethodStore->saveMethod();
    log("photoResult_a_saveWithMethod", saveMethodParameters(method));
    co_await saveImage(method);
}

// Shared by the normal save and the one offered by the permission alert. The second comes here
// directly, so the check for a result is repeated.
concurrency::Task<void> PhotoResultViewModel::saveImage(SaveMethod method) {
    if (!erasedImage_)
        co_return;
    state.modify([](PhotoResultViewState& s) { s.isGeneralLoading = true; });
    const SaveOutcome outcome = co_await saver_.save(
        *erasedImage_, originalMetadata_, dependencies_.photoSelection->itemIdentifier(), method);
    state.modify([](PhotoResultViewState& s) { s.isGeneralLoading = false; });

    // The branches are tried in order and at most one applies; an outcome that is neither saved, a
    // save error nor a permission matter changes nothing more on screen and is only logged.
    const SaveOutcomeReport report = reportSaveOutcome(outcome, method, "photoResult");
    if (report.saved) {
        const bool shouldRequestReview =
            dependencies_.requestReviewStore.retrieving->shouldRequestReview();
        state.modify([&](PhotoResultViewState& s) {
            s.isSaved = true;
            s.shouldRequestReview = shouldRequestReview;
        });
        // The saved photo makes the pending copy needless.
        co_await dependencies_.pendingResults->removePending();
    } else if (report.showsSaveError) {
        std::string message = foundation::localized("save_changes_as_new_error");
        state.modify([&](PhotoResultViewState& s) { s.errorMessage = std::move(message); });
    } else if (report.permissionAlert) {
        state.modify([&](PhotoResultViewState& s) { s.permissionAlert = report.permissionAlert; });
    }
    log(report.event, report.parameters);
}

concurrency::Task<void> PhotoResultViewModel::saveAsNewInstead() {
    auto self = shared_from_this();
    state.modify([](PhotoResultViewState& s) { s.permissionAlert.reset(); });
    log("photoResult_a_saveAsNewInstead");
    // The method is passed for this one save; the stored setting is not written.
    co_await saveImage(SaveMethod::newPhotoOriginalDate);
}

concurrency::Task<void> PhotoResultViewModel::goToSettings() {
    auto self = shared_from_this();
    // Copied before the reset below, since the event needs the method of the alert that is being
    // closed.
    const auto alert = state.value().permissionAlert;
    log("photoResult_a_photoPermissions",
        AnalyticsParameters{{"method", alert ? std::string(rawValue(alert->method)) : ""}});
    state.modify([](PhotoResultViewState& s) { s.permissionAlert.reset(); });
    dependencies_.settingsOpener->openSettings();
    // The user leaves the app here and the system may end it meanwhile, so an unsaved result is
    // stored as a pending copy.
    co_await persistPendingResult("settings");
}

void PhotoResultViewModel::dismissPermissionAlert() {
    log("photoResult_a_dismissPermissions");
    state.modify([](PhotoResultViewState& s) { s.permissionAlert.reset(); });
}

void PhotoResultViewModel::openSaveSettings() {
    // Logs the method the screen was showing, whereas a save asks the store again.
    log("photoResult_a_saveSettings", saveMethodParameters(state.value().saveMethod));
    if (dependencies_.showSaveSettings)
        dependencies_.showSaveSettings();
}

concurrency::Task<void> PhotoResultViewModel::share() {
    auto self = shared_from_this();
    log("photoResult_a_share");
    if (!erasedImage_)
        co_return;
    makeShareItem();
}

void PhotoResultViewModel::makeShareItem() {
    std::optional<cg::CGImage> bitmap;
    if (erasedImage_)
        bitmap = renderBitmap(*erasedImage_);
    // A missing result and a failed render end the same way, with the general error and no share
    // sheet.
    if (!bitmap) {
        state.modify([](PhotoResultViewState& s) { s.errorMessage = "general_error"; });
        return;
    }
    std::string text = foundation::localized("share_message");
    std::shared_ptr<ui::ActivityItemSource> content =
        std::make_shared<ShareableImage>(std::move(*bitmap), text);
    // A fresh identifier makes each share a new item, even for the same result. The text is moved
    // only now because the shareable image above needed it first.
    PhotoResultViewState::ShareItem item{foundation::UUID::random(), std::move(text),
                                         std::move(content)};
    state.modify([&](PhotoResultViewState& s) { s.shareItem = std::move(item); });
}

void PhotoResultViewModel::adjust(ci::CIImage image, ci::CIImage mask) {
    log("photoResult_a_adjust");
    imageToErase_ = std::move(image);
    mask_ = std::move(mask);
    // Clearing the image closes the editor, whose sheet is shown while one is set.
    state.modify([](PhotoResultViewState& s) { s.editorImage.reset(); });
    // The copy of the earlier result is stale once the new erase starts.
    concurrency::spawnOnMain([self = shared_from_this()]() -> concurrency::Task<void> {
        // Awaited before the erase, so the removal cannot delete a copy of the new result stored
        // in the meantime.
        co_await self->dependencies_.pendingResults->removePending();
        co_await self->erase();
    });
}

concurrency::Task<void> PhotoResultViewModel::close() {
    auto self = shared_from_this();
    log("photoResult_a_close");
    // Navigation comes first so that the user does not wait for the removal; `self` keeps the
    // model alive until that is done.
    if (dependencies_.goBack)
        dependencies_.goBack();
    co_await dependencies_.pendingResults->removePending();
}

void PhotoResultViewModel::retry() {
    log("photoResult_a_retry");
    if (dependencies_.retry)
        dependencies_.retry();
}

void PhotoResultViewModel::clearError() {
    log("photoResult_a_clearError");
    state.modify([](PhotoResultViewState& s) { s.errorMessage.reset(); });
}

concurrency::Task<void> PhotoResultViewModel::persistPendingResult(std::string reason) {
    {
        // Stores only a finished, unsaved result. A saved one needs no copy, and while a preview
        // is up an erase is running, so `erasedImage_` may still be the earlier result. The block
        // frees the state's copy before the suspension below.
        const PhotoResultViewState current = state.value();
        if (!erasedImage_ || current.isSaved || current.loadingPhoto)
            co_return;
    }
    // Asks the system for time to finish storing after the app has left the foreground; the token
    // must be given back once the work is over.
    const std::any token = dependencies_.backgroundTasks->beginTask("PendingResult");
    PendingResult pending{dependencies_.photoSelection->itemIdentifier(), *erasedImage_,
                          originalMetadata_, foundation::Date::now()};

    std::exception_ptr failure;
    try {
        co_await dependencies_.pendingResults->savePending(std::move(pending));
    } catch (...) { // cancellation too: the copy is then not stored, which the event tells
        // Carried out of the handler rather than rethrown, so that a failure is logged and the
        // background task is still ended.
        failure = std::current_exception();
    }
    if (failure)
        log("photoResult_s_persistFailed",
            AnalyticsParameters{{"reason", reason}, {"error", errorParameterValue(failure)}});
    else
        log("photoResult_s_persisted", AnalyticsParameters{{"reason", reason}});
    dependencies_.backgroundTasks->endTask(token);
}

concurrency::Task<void> PhotoResultViewModel::handleLifecycleEvent(AppLifecycleEvent event) {
    switch (event) {
    case AppLifecycleEvent::didEnterBackground:
        co_await persistPendingResult("background");
        break;
    // The running model still holds the result, so the copy made on leaving is no longer needed.
    case AppLifecycleEvent::didBecomeActive:
        co_await dependencies_.pendingResults->removePending();
        break;
    }
}

} // namespace vx
