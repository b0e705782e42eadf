// The model behind the result screen, the last step of one erase: it erases the marked area of
// the photo through the inpainter chain, shows the result against the original, saves it by the
// current save method, shares it, hands it back to the mask editor, and keeps an unsaved result
// on disk whenever the app leaves the foreground.
#pragma once

#include "app/design/view_model.h"
#include "app/services/app_lifecycle_event.h"
#include "app/services/background_tasks.h"
#include "app/services/request_review_store.h"
#include "editing/result/photo_result_view_state.h"
#include "pipeline/inpainting/inpainting.h"
#include "pipeline/photos/image_manager.h"
#include "pipeline/photos/image_references.h"
#include "pipeline/photos/result_saver.h"
#include "pipeline/photos/save_method_store.h"
#include "pipeline/photos/settings_opener.h"
#include "pipeline/storage/pending_result.h"
#include "platform/combine/combine.h"
#include "platform/concurrency/task.h"
#include "platform/coreimage/ci_image.h"
#include "services/analytics_event_logging.h"

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vx {

/// One review-request store seen as both of its interfaces (the `RequestReviewStore`).
struct RequestReviewStoring {
    template <typename Store>
    requires std::derived_from<Store, RetrieveShouldRequestReview> &&
        std::derived_from<Store, StoreRequestedReview>
        RequestReviewStoring(std::shared_ptr<Store> store) : retrieving(store), storing(store) {}

    /// Tells whether a prompt may be requested now.
    std::shared_ptr<RetrieveShouldRequestReview> retrieving;
    /// Records that the prompt was requested (the view's wiring calls it).
    std::shared_ptr<StoreRequestedReview> storing;
};

/// The result screen's model. It publishes one `PhotoResultViewState` in `state`; the view
/// renders it and calls one operation per user action. None of the operations fails: every
/// failure ends in the state (a message, a permission alert) or in an analytics event. The model
/// never knows who presented it; its only ways out are `goBack`, `retry` and `showSaveSettings`.
///
///     auto model = PhotoResultViewModel::make(std::move(dependencies));
///     concurrency::spawnOnMain([model] { return model->load(); });  // the screen's task
///     ...
///     model->adjust(editedImage, editedMask);   // the editor finished: erase again
///
/// The model observes the save-method stream and the app-lifecycle stream for as long as it
/// lives: it keeps `state.saveMethod` current, writes the unsaved result to the pending-result
/// store when the app enters the background, and removes it when the app becomes active.
///
/// THREAD-SAFETY: main thread only. Every operation begins there and resumes there after each
/// wait; the photo load, the inpainter chain (started from a worker thread) and the photo-library
/// write run elsewhere. A running operation holds the model until it ends; lifecycle events that
/// arrive after the model is gone do nothing.
class PhotoResultViewModel final : public ViewStateStore<PhotoResultViewState>,
                                   public std::enable_shared_from_this<PhotoResultViewModel> {
    struct PassKey {};

public:
    /// The collaborators, set at creation.
    struct Dependencies {
        /// The photo picked at the start of the flow: loads the original, names its library photo.
        std::shared_ptr<PhotoSelection> photoSelection;
        /// The editor's image, at the photo's size.
        ci::CIImage imageToErase;
        /// The editor's mask, at the photo's size: opaque over what is to be removed.
        ci::CIImage mask;
        /// Writes the result to the photo library.
        ImageCreatingAndEditing imageSaver;
        /// The photo library's authorisation status.
        std::shared_ptr<PhotoLibraryPermissionChecking> permissions;
        /// The shared inpainter chain.
        std::shared_ptr<Inpainting> inpainter;
        /// The current save method and its stream.
        std::shared_ptr<SaveMethodFetching> saveMethodStore;
        /// When a review prompt may be asked for.
        RequestReviewStoring requestReviewStore;
        /// Opens the app's page in the system Settings.
        std::shared_ptr<SettingsOpening> settingsOpener;
        /// Where the model's events go.
        std::shared_ptr<AnalyticsEventLogging> analytics;
        /// Shows the settings screen scrolled to the saving section.
        std::function<void()> showSaveSettings;
        /// Leaves the flow: back to its start.
        std::function<void()> goBack;
        /// Back to the mask editor.
        std::function<void()> retry;
        /// The single-slot store of the unsaved result.
        std::shared_ptr<PendingResultStoring> pendingResults;
        /// The app's lifecycle changes, delivered on the main thread; never fails.
        combine::Publisher<AppLifecycleEvent> appLifecycle;
        /// Grants the time to finish the pending-result write in the background.
        std::shared_ptr<BackgroundTaskRunning> backgroundTasks;
    };

    /// A model over `dependencies`, already observing its two streams. Every pointer must be set.
    static std::shared_ptr<PhotoResultViewModel> make(Dependencies dependencies);

    /// Use `make`: the observations need the model's own shared pointer.
    PhotoResultViewModel(PassKey, Dependencies dependencies);
    ~PhotoResultViewModel() override;

    /// The current state (a copy of `state`).
    PhotoResultViewState viewState() const override { return state.value(); }

    /// Everything the view draws; every change is announced first. The view's wiring writes
    /// `shareItem`, `editorImage` and `shouldRequestReview` directly when it dismisses the share
    /// sheet or the editor, or has asked for the review prompt.
    combine::Published<PhotoResultViewState> state;

    /// The collaborators given at creation.
    const Dependencies& dependencies() const { return dependencies_; }
    /// True once `load` has started.
    bool isLoaded() const { return isLoaded_; }
    /// The image given to the inpainter; replaced by `adjust`.
    const ci::CIImage& imageToErase() const { return imageToErase_; }
    /// The mask given to the inpainter; replaced by `adjust`.
    const ci::CIImage& mask() const { return mask_; }
    /// The latest successful inpainting result: what save, share, edit and the pending copy use.
    const std::optional<ci::CIImage>& erasedImage() const { return erasedImage_; }
    /// The original photo's image properties; an empty dictionary until the load succeeds.
    const ci::ImageProperties& originalMetadata() const { return originalMetadata_; }

    /// The screen's first task: loads and draws the original, then erases. Runs once per model;
    /// later calls do nothing.
    concurrency::Task<void> load();
    /// Opens the mask editor over the result, or over the image to erase before any result.
    concurrency::Task<void> edit();
    /// Saves the result by the current save method; does nothing before a result exists.
    concurrency::Task<void> save();
    /// Offers the result to the share sheet; does nothing before a result exists.
    concurrency::Task<void> share();
    /// Follows the save hint's link to the saving settings.
    void openSaveSettings();
    /// The permission alert's save-as-new button: saves as a new photo keeping the original's
    /// dates, whatever the current setting.
    concurrency::Task<void> saveAsNewInstead();
    /// The permission alert's cancel button.
    void dismissPermissionAlert();
    /// The error message acknowledged.
    void clearError();
    /// The editor finished with a new image and mask: closes the editor and starts a main-thread
    /// task that drops the stored copy and erases again; returns at once.
    void adjust(ci::CIImage image, ci::CIImage mask);
    /// The permission alert's open-settings button: opens the system Settings, then keeps the
    /// unsaved result as a pending copy.
    concurrency::Task<void> goToSettings();
    /// Leaves the flow, then drops the stored copy.
    concurrency::Task<void> close();
    /// Back to the mask editor.
    void retry();

private:
    void subscribe();
    void log(const std::string& name,
             const std::optional<AnalyticsParameters>& parameters = std::nullopt) const;

    concurrency::Task<void> erase();
    std::shared_ptr<const ViewImageReference> makeRemovingPreview() const;
    concurrency::Task<void> saveWithCurrentMethod();
    concurrency::Task<void> saveImage(SaveMethod method);
    void makeShareItem();
    concurrency::Task<void> persistPendingResult(std::string reason);
    concurrency::Task<void> handleLifecycleEvent(AppLifecycleEvent event);

    const Dependencies dependencies_;
    bool isLoaded_ = false;
    ci::CIImage imageToErase_;
    ci::CIImage mask_;
    std::optional<ci::CIImage> erasedImage_;
    ci::ImageProperties originalMetadata_;
    ResultSaver saver_;
    std::optional<combine::AnyCancellable> saveMethodObserver_;
    std::optional<combine::AnyCancellable> lifecycleObserver_;
};

} // namespace vx
