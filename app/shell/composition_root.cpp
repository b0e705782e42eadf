/*
 * Creates the app's long-lived services on demand and wires them together. Each accessor builds
 * its service on the first call, stores it in a field and returns that same object afterwards,
 * fetching what it depends on through the other accessors. The order in which callers ask
 * therefore does not matter, as long as no two services come to need each other. The fields are
 * filled without locking, so first calls must not run at the same time.
 */
#include "app/shell/composition_root.h"

#include "app/services/haptics.h"
#include "app/services/standard_user_defaults.h"
#include "pipeline/inpainting/model_download_settings.h"
#include "pipeline/segmentation/core_ml_segment_anything.h"
#include "platform/foundation/bundle.h"
#include "platform/photos/photo_library.h"
#include "services/privacy_mode_store.h"

#include <iostream>

namespace vx {
namespace {

// The name under which the privacy choice is stored. Changing it would leave a choice already
// saved on a device unread.
constexpr const char* kPrivacyModeKey = "privacyModeEnabled";

// Makes a new wrapper on every call, so the stores built from it do not share one object.
std::shared_ptr<UserDefaultsProtocol> standardUserDefaults() {
    return std::make_shared<StandardUserDefaults>();
}

// A failed load is logged and replaced by default-constructed settings, so the file fetcher can
// still be built and the app still starts. Only exceptions derived from std::exception are
// absorbed.
ModelDownloadSettings modelDownloadSettings() {
    try {
        return ModelDownloadSettings::load(foundation::Bundle::main());
    } catch (const std::exception& error) {
        // Without its settings the download fails when asked; every erase then stays remote-only.
        std::cerr << "The model download is not set up: " << error.what() << '\n';
        return {};
    }
}

} // namespace

// Returns a function and loads nothing itself; the work happens each time that function is called.
// A null result means the feature is unavailable, so callers must check for it. The lambda's
// return type is spelled out because the factory's result and nullptr would not deduce to one
// type.
CompositionRoot::SegmentAnythingProvider CompositionRoot::defaultSegmentAnythingProvider() {
    return []() -> std::shared_ptr<SegmentAnything> {
        try {
            return SegmentAnythingFactory().makeSegmentAnything();
        } catch (const std::exception&) {
            // No device or no command queue: tap segmentation is unavailable.
            return nullptr;
        }
    };
}

CompositionRoot::CompositionRoot() : CompositionRoot(defaultSegmentAnythingProvider()) {}

// Only stores the provider, so constructing the root does not run it. A test can pass its own
// provider here.
CompositionRoot::CompositionRoot(SegmentAnythingProvider provider)
    : segmentAnythingProvider_(std::move(provider)) {}

const std::shared_ptr<FileRepository>& CompositionRoot::fileRepository() {
    if (!fileRepository_)
        fileRepository_ = std::make_shared<FileRepository>();
    return fileRepository_;
}

const std::shared_ptr<CloudKitInpaintingFileFetcher>& CompositionRoot::inpaintingFileFetcher() {
    if (!inpaintingFileFetcher_) {
        // Plain auto copies the shared pointers, so the moves below empty these locals and leave
        // the cached fields intact.
        auto files = fileRepository();
        auto logger = analytics();
        inpaintingFileFetcher_ = std::make_shared<CloudKitInpaintingFileFetcher>(
            std::move(files), std::move(logger), modelDownloadSettings());
    }
    return inpaintingFileFetcher_;
}

const std::shared_ptr<PhotoKitPhotoPermissionStatePublishing>&
CompositionRoot::photoPermissionsStatePublisher() {
    if (!photoPermissionsStatePublisher_)
        photoPermissionsStatePublisher_ = PhotoKitPhotoPermissionStatePublishing::make();
    return photoPermissionsStatePublisher_;
}

const std::shared_ptr<FirebaseUserPropertySetter>& CompositionRoot::userPropertySetter() {
    if (!userPropertySetter_)
        userPropertySetter_ = std::make_shared<FirebaseUserPropertySetter>();
    return userPropertySetter_;
}

const std::shared_ptr<UserPropertyManager>& CompositionRoot::userPropertyManager() {
    if (!userPropertyManager_) {
        auto setter = userPropertySetter();
        // The manager receives the publisher object itself and no shared pointer to it, so the
        // root's field is what keeps the publisher alive here.
        auto& publisher = photoPermissionsStatePublisher();
        userPropertyManager_ = std::make_shared<UserPropertyManager>(std::move(setter), *publisher);
    }
    return userPropertyManager_;
}

const std::shared_ptr<AnalyticsEventLogging>& CompositionRoot::analytics() {
    if (!analytics_)
        analytics_ = std::make_shared<FirebaseAnalyticsLogger>();
    return analytics_;
}

const std::shared_ptr<ImageManager>& CompositionRoot::imageManager() {
    if (!imageManager_)
        imageManager_ = std::make_shared<ImageManager>(ph::PHPhotoLibrary::shared());
    return imageManager_;
}

const std::shared_ptr<PendingResultStoring>& CompositionRoot::pendingResults() {
    if (!pendingResults_)
        pendingResults_ = std::make_shared<FilePendingResultStore>();
    return pendingResults_;
}

const std::shared_ptr<SaveMethodStore>& CompositionRoot::saveMethodStore() {
    if (!saveMethodStore_)
        saveMethodStore_ = std::make_shared<SaveMethodStore>(standardUserDefaults());
    return saveMethodStore_;
}

const std::shared_ptr<YolactMatchedPersonMasking>& CompositionRoot::matchedPersonMasker() {
    // The numbers are matched by position, and arithmetic types convert into one another silently,
    // so a swapped pair could still compile.
    if (!matchedPersonMasker_)
        matchedPersonMasker_ = std::make_shared<YolactMatchedPersonMasking>(
            foundation::Bundle::main(), 640.0, 640.0, 0.05f, 0.3f, 6);
    return matchedPersonMasker_;
}

const std::shared_ptr<UserDefaultsOnboardingRepository>& CompositionRoot::onboardingRepository() {
    if (!onboardingRepository_)
        onboardingRepository_ =
            std::make_shared<UserDefaultsOnboardingRepository>(standardUserDefaults());
    return onboardingRepository_;
}

const std::shared_ptr<SettingsViewFactory>& CompositionRoot::settingsViewFactory() {
    if (!settingsViewFactory_) {
        auto logger = analytics();
        // This privacy store is not kept in a field of the root; the factory receives the only
        // pointer made here. The save-method store is the shared one, so a choice made in settings
        // reaches the other users of saveMethodStore(). No clock is passed, which leaves the
        // factory's default.
        auto privacy = std::make_shared<PrivacyModeStore>(standardUserDefaults(), kPrivacyModeKey);
        auto saving = saveMethodStore();
        settingsViewFactory_ = std::make_shared<SettingsViewFactory>(
            std::move(logger), std::move(privacy), std::move(saving));
    }
    return settingsViewFactory_;
}

const std::shared_ptr<UserDefaultsOnboardingAnswersStore>& CompositionRoot::onboardingAnswers() {
    if (!onboardingAnswers_)
        onboardingAnswers_ = std::make_shared<UserDefaultsOnboardingAnswersStore>();
    return onboardingAnswers_;
}

const std::shared_ptr<OnboardingAnalytics>& CompositionRoot::onboardingAnalytics() {
    if (!onboardingAnalytics_) {
        auto logger = analytics();
        auto setter = userPropertySetter();
        onboardingAnalytics_ =
            std::make_shared<OnboardingAnalytics>(std::move(logger), std::move(setter));
    }
    return onboardingAnalytics_;
}

// Gathers the flow model's dependencies from the other accessors, so the first call also creates
// the onboarding analytics and the answers store if they do not exist yet.
const std::shared_ptr<OnboardingFlowModel>& CompositionRoot::onboardingModel() {
    if (!onboardingModel_) {
        OnboardingFlowModel::Dependencies dependencies;
        dependencies.analytics = onboardingAnalytics();
        dependencies.answers = onboardingAnswers();
        // The shared haptics live for the process; held without ownership.
        dependencies.haptics =
            std::shared_ptr<HapticsPlaying>(std::shared_ptr<void>(), &UIKitHaptics::shared());
        // The root owns the model and the model receives this callback, so a strong capture would
        // form a cycle that keeps both alive. The root must itself be owned by a shared_ptr;
        // otherwise the weak pointer is empty and the callback does nothing. The repository is
        // looked up only when the callback runs, so building the model does not create it.
        std::weak_ptr<CompositionRoot> weak = weak_from_this();
        dependencies.markIntroductionSeen = [weak] {
            if (auto root = weak.lock())
                root->onboardingRepository()->markIntroductionSeen();
        };
        onboardingModel_ = std::make_shared<OnboardingFlowModel>(std::move(dependencies));
    }
    return onboardingModel_;
}

} // namespace vx
