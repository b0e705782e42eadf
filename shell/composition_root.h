// The app's object graph: one service per property, each built on its first read from the
// others and kept for the root's life. Making the root builds nothing; only the Segment-Anything
// provider is set then, and it makes a new segmenter on every call.
//
//     auto root = std::make_shared<vx::CompositionRoot>();
//     root->userPropertyManager();   // the first read builds it (and starts its user property)
//
// THREAD-SAFETY: main thread only; no lock.
#pragma once

#include "app/services/firebase_analytics_logger.h"
#include "app/services/firebase_user_property_setter.h"
#include "app/settings/settings_view_factory.h"
#include "editing/flow/individual_photo_navigation_view_factory.h"
#include "editing/result/photo_result_view_model_factory.h"
#include "onboarding/onboarding_analytics.h"
#include "onboarding/onboarding_answers.h"
#include "onboarding/onboarding_flow_model.h"
#include "onboarding/onboarding_stage_repository.h"
#include "pipeline/inpainting/cloudkit_inpainting_file_fetcher.h"
#include "pipeline/photos/image_manager.h"
#include "pipeline/photos/photo_permission_state.h"
#include "pipeline/photos/save_method_store.h"
#include "pipeline/segmentation/segment_anything.h"
#include "pipeline/segmentation/yolact_matched_person_masking.h"
#include "pipeline/storage/file_pending_result_store.h"
#include "pipeline/storage/file_repository.h"
#include "shell/user_property_manager.h"

#include <functional>
#include <memory>
#include <string_view>

namespace vx {

class CompositionRoot : public std::enable_shared_from_this<CompositionRoot> {
public:
    /// Sets the Segment-Anything provider; builds nothing else.
    CompositionRoot();
    /// With a provider of the caller's (tests).
    explicit CompositionRoot(SegmentAnythingProvider provider);

    const std::shared_ptr<FileRepository>& fileRepository();
    const std::shared_ptr<CloudKitInpaintingFileFetcher>& inpaintingFileFetcher();
    const std::shared_ptr<PhotoKitPhotoPermissionStatePublishing>& photoPermissionsStatePublisher();
    const std::shared_ptr<FirebaseUserPropertySetter>& userPropertySetter();
    const std::shared_ptr<UserPropertyManager>& userPropertyManager();
    const std::shared_ptr<AnalyticsEventLogging>& analytics();
    const std::shared_ptr<ImageManager>& imageManager();
    /// A new segmenter per call, or null when none can be made (tap segmentation unavailable).
    const SegmentAnythingProvider& segmentAnythingProvider() const {
        return segmentAnythingProvider_;
    }
    const std::shared_ptr<PhotoResultViewModelFactory>& photoResultViewFactory();
    const std::shared_ptr<PendingResultStoring>& pendingResults();
    const std::shared_ptr<SaveMethodStore>& saveMethodStore();
    const std::shared_ptr<IndividualPhotoNavigationViewFactory>&
    individualPhotoNavigationViewFactory();
    const std::shared_ptr<YolactMatchedPersonMasking>& matchedPersonMasker();
    const std::shared_ptr<UserDefaultsOnboardingRepository>& onboardingRepository();
    const std::shared_ptr<SettingsViewFactory>& settingsViewFactory();
    const std::shared_ptr<UserDefaultsOnboardingAnswersStore>& onboardingAnswers();
    const std::shared_ptr<OnboardingAnalytics>& onboardingAnalytics();
    const std::shared_ptr<OnboardingFlowModel>& onboardingModel();

    /// The segmenter factory turned into a provider that gives null on failure.
    static SegmentAnythingProvider defaultSegmentAnythingProvider();

    /// Told the property's name each time a property is built, after what it was built from
    /// (tests follow the build order with it).
    std::function<void(std::string_view property)> onBuilt;

private:
    void built(std::string_view property) const {
        if (onBuilt)
            onBuilt(property);
    }

    SegmentAnythingProvider segmentAnythingProvider_;
    std::shared_ptr<FileRepository> fileRepository_;
    std::shared_ptr<CloudKitInpaintingFileFetcher> inpaintingFileFetcher_;
    std::shared_ptr<PhotoKitPhotoPermissionStatePublishing> photoPermissionsStatePublisher_;
    std::shared_ptr<FirebaseUserPropertySetter> userPropertySetter_;
    std::shared_ptr<UserPropertyManager> userPropertyManager_;
    std::shared_ptr<AnalyticsEventLogging> analytics_;
    std::shared_ptr<ImageManager> imageManager_;
    std::shared_ptr<PhotoResultViewModelFactory> photoResultViewFactory_;
    std::shared_ptr<PendingResultStoring> pendingResults_;
    std::shared_ptr<SaveMethodStore> saveMethodStore_;
    std::shared_ptr<IndividualPhotoNavigationViewFactory> individualPhotoNavigationViewFactory_;
    std::shared_ptr<YolactMatchedPersonMasking> matchedPersonMasker_;
    std::shared_ptr<UserDefaultsOnboardingRepository> onboardingRepository_;
    std::shared_ptr<SettingsViewFactory> settingsViewFactory_;
    std::shared_ptr<UserDefaultsOnboardingAnswersStore> onboardingAnswers_;
    std::shared_ptr<OnboardingAnalytics> onboardingAnalytics_;
    std::shared_ptr<OnboardingFlowModel> onboardingModel_;
};

} // namespace vx
