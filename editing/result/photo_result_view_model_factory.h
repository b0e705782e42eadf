// The result screen's factory: it owns the one inpainter chain (made on first use and shared by
// every result screen of the app's lifetime) and the one review-request store, fills each result
// screen's collaborators, binds the screen's view to its model, and makes the editor that the
// result screen opens for another pass over its result.
//
//     auto results = std::make_shared<vx::PhotoResultViewModelFactory>(
//         vx::PhotoResultViewModelFactory::Collaborators{analytics, imageManager, fileFetcher,
//                                                        fileRepository, segmentAnythingProvider,
//                                                        saveMethodStore, pendingResults,
//                                                        backgroundTasks, userDefaults});
//
// THREAD-SAFETY: main thread only (its members are made on first read from there); the chain
// itself is called from workers by the result models.
#pragma once

#include "app/services/background_tasks.h"
#include "app/services/request_review_store.h"
#include "editing/result/photo_result_view.h"
#include "editing/result/photo_result_view_model.h"
#include "pipeline/inpainting/inpainting.h"
#include "pipeline/inpainting/inpainting_file_fetcher.h"
#include "pipeline/inpainting/inpainting_timer_decorator.h"
#include "pipeline/photos/image_manager.h"
#include "pipeline/photos/result_saver.h"
#include "pipeline/photos/save_method_store.h"
#include "pipeline/photos/settings_opener.h"
#include "pipeline/segmentation/segment_anything.h"
#include "pipeline/storage/file_repository.h"
#include "pipeline/storage/pending_result.h"
#include "platform/ui/ui.h"
#include "services/analytics_event_logging.h"
#include "services/privacy_mode_store.h"
#include "services/user_defaults_protocol.h"

#include <functional>
#include <memory>

namespace vx {

class OverImageDrawingViewModel;

/// Makes the result screens and their editor-again.
class PhotoResultViewModelFactory {
public:
    /// What the composition root hands in.
    struct Collaborators {
        /// The app's analytics.
        std::shared_ptr<AnalyticsEventLogging> analytics;
        /// The photo-library writer.
        std::shared_ptr<ImageManager> imageManager;
        /// Waits for the on-device model's file.
        std::shared_ptr<InpaintingFileFetcher> inpaintingFileFetcher;
        /// Finds the on-device model's file.
        std::shared_ptr<FileFullPath> fileFullPath;
        /// A new segmenter per call (the editor-again's taps).
        SegmentAnythingProvider segmentAnythingProvider;
        /// The current save method.
        std::shared_ptr<SaveMethodFetching> saveMethodStore;
        /// The single-slot store of an unsaved result.
        std::shared_ptr<PendingResultStoring> pendingResults;
        /// Background time for the pending-result write.
        std::shared_ptr<BackgroundTaskRunning> backgroundTasks;
        /// The standard user defaults.
        std::shared_ptr<UserDefaultsProtocol> userDefaults;
        /// The photo library's authorisation (a new `PhotoLibraryPermissions` when unset).
        std::shared_ptr<PhotoLibraryPermissionChecking> permissions;
        /// Opens the app's settings page (a new `SettingsOpener` when unset).
        std::shared_ptr<SettingsOpening> settingsOpener;
        /// The cloud inpainter (a new `FirebaseCloudInpainter` when unset); tests give their own.
        std::shared_ptr<Inpainting> remoteInpainter;
        /// The on-device inpainter (an `Inpainter` over the two file services when unset).
        std::shared_ptr<Inpainting> localInpainter;
    };

    /// What an `openImage` route gives a result screen.
    struct Route {
        std::shared_ptr<PhotoSelection> photoSelection;
        ci::CIImage image;
        ci::CIImage maskImage;
        std::function<void()> goBack;
        std::function<void()> retry;
    };

    explicit PhotoResultViewModelFactory(Collaborators collaborators);

    const Collaborators& collaborators() const { return collaborators_; }

    /// The chain every result screen gets: the timing decorator over the remote-or-local
    /// chooser. Made on first read.
    const std::shared_ptr<Inpainting>& inpainter();
    /// The review-request store every result screen gets. Made on first read.
    const std::shared_ptr<RequestReviewStore>& requestReviewStore();
    /// The timing decorator's repository ("inpaintingTime", 20 seconds at first).
    const std::shared_ptr<UserDefaultsInpaintingTimeRepository>& inpaintingTimeRepository();
    /// The chooser's privacy switch ("privacyModeEnabled").
    const std::shared_ptr<PrivacyModeStore>& privacyModeStore();

    /// A result screen's collaborators for `route`, with its own lifecycle stream.
    PhotoResultViewModel::Dependencies makeDependencies(Route route,
                                                        std::function<void()> showSaveSettings);
    /// A new result model.
    std::shared_ptr<PhotoResultViewModel> makeViewModel(PhotoResultViewModel::Dependencies d);
    /// The result view for the model's current state, every action bound to the model.
    PhotoResultView makeView(const std::shared_ptr<PhotoResultViewModel>& model);
    /// The editor-again over `image`: its own navigation stack, no title, no screen event.
    ui::AnyView makeEditor(ci::CIImage image,
                           std::function<void(ci::CIImage image, ci::CIImage mask)> onFinish);

private:
    Collaborators collaborators_;
    std::shared_ptr<UserDefaultsInpaintingTimeRepository> inpaintingTimeRepository_;
    std::shared_ptr<PrivacyModeStore> privacyModeStore_;
    std::shared_ptr<Inpainting> localInpainter_;
    std::shared_ptr<Inpainting> remoteInpainter_;
    std::shared_ptr<Inpainting> inpainter_;
    std::shared_ptr<RequestReviewStore> requestReviewStore_;
};

} // namespace vx
