/*
 * Builds the app's services lazily and wires them together. Each accessor tests its own member,
 * reads the collaborators it needs through the other accessors, stores the new object, reports its
 * name through `built` and returns a reference to the member. The order of the statements in an
 * accessor is therefore the build order that `onBuilt` sees, with collaborators reported before
 * the service that uses them. The reads must stay free of cycles: a member is still null while its
 * collaborators are being built, so two services that read each other would recurse without end.
 */
#include "shell/composition_root.h"

#include "app/services/background_tasks.h"
#include "app/services/haptics.h"
#include "app/services/standard_user_defaults.h"
#include "pipeline/inpainting/model_download_settings.h"
#include "pipeline/photos/result_saver.h"
#include "pipeline/photos/settings_opener.h"
#include "pipeline/segmentation/core_ml_segment_anything.h"
#include "platform/foundation/bundle.h"
#include "platform/photos/photo_library.h"
#include "services/privacy_mode_store.h"
#include "shell/home_view.h"

#include <iostream>

namespace vx {
namespace {

// The saved choice lives under this exact string. Under a different key the old value would no
// longer be found, and privacy mode would read as off.
constexpr const char* kPrivacyModeKey = "privacyModeEnabled";

// Makes a separate object on each call, so the four accessors that use it each hand their service
// its own instance.
std::shared_ptr<UserDefaultsProtocol> standardUserDefaults() {
    return std::make_shared<StandardUserDefaults>();
}

// Reached only while `inpaintingFileFetcher()` builds its service, so the bundle is not read when
// the root is made.
ModelDownloadSettings modelDownloadSettings() {
    try {
        return ModelDownloadSettings::load(foundation::Bundle::main());
    } catch (const std::exception& error) {
        // Without its settings the download fails when asked; every erase then stays remote-only.
        std::cerr << "The model download is not set up: " << error.what() << '\n';
        // An empty value still lets the fetcher be constructed, so the services that depend on it
        // can be built without a configured download.
        return {};
    }
}

} // namespace

// The returned function captures nothing, so it can be copied into the factories and called after
// the root is gone. The try block sits inside it, which makes a failure show up as null at the
// call that wanted a segmenter, not while the root is being constructed.
SegmentAnythingProvider CompositionRoot::defaultSegmentAnythingProvider() {
    return []() -> std::shared_ptr<SegmentAnything> {
        try {
            return SegmentAnythingFactory().makeSegmentAnything();
        } catch (const std::exception&) {
            // No device or no command queue: tap segmentation is unavailable.
            return nullptr;
        }
    };
}

// Calling the provider function before any member exists works because it is static.
CompositionRoot::CompositionRoot() : CompositionRoot(defaultSegmentAnythingProvider()) {}

// The service members all start null, which is what the accessors test. A caller can therefore
// assign `onBuilt` after construction and still hear of every build.
CompositionRoot::CompositionRoot(SegmentAnythingProvider provider)
    : segmentAnythingProvider_(std::move(provider)) {}

const std::shared_ptr<FileRepository>& CompositionRoot::fileRepository() {
    if (!fileRepository_) {
        // If construction throws, the member stays null and the next read tries again.
        fileRepository_ = std::make_shared<FileRepository>();
        // Reported after the member is stored, so a callback that reads the same property gets the
        // finished object and does not start a second build.
        built("fileRepository");
    }
    // The reference points into the root. A caller that may outlive the root has to copy the
    // pointer.
    return fileRepository_;
}

const std::shared_ptr<CloudKitInpaintingFileFetcher>& CompositionRoot::inpaintingFileFetcher() {
    if (!inpaintingFileFetcher_) {
        // Locals fix the build order, since C++ leaves the order in which function arguments are
        // evaluated open. On a fresh root the reports are fileRepository, analytics,
        // inpaintingFileFetcher. `auto` copies the pointer, so the later move empties the local
        // and not the root's member.
        auto files = fileRepository();
        auto logger = analytics();
        inpaintingFileFetcher_ = std::make_shared<CloudKitInpaintingFileFetcher>(
            std::move(files), std::move(logger), modelDownloadSettings());
        built("inpaintingFileFetcher");
    }
    return inpaintingFileFetcher_;
}

const std::shared_ptr<PhotoKitPhotoPermissionStatePublishing>&
CompositionRoot::photoPermissionsStatePublisher() {
    if (!photoPermissionsStatePublisher_) {
        photoPermissionsStatePublisher_ = PhotoKitPhotoPermissionStatePublishing::make();
        built("photoPermissionsStatePublisher");
    }
    return photoPermissionsStatePublisher_;
}

// Shared by `userPropertyManager()` and `onboardingAnalytics()`, so both set their properties
// through one object.
const std::shared_ptr<FirebaseUserPropertySetter>& CompositionRoot::userPropertySetter() {
    if (!userPropertySetter_) {
        userPropertySetter_ = std::make_shared<FirebaseUserPropertySetter>();
        built("userPropertySetter");
    }
    return userPropertySetter_;
}

const std::shared_ptr<UserPropertyManager>& CompositionRoot::userPropertyManager() {
    if (!userPropertyManager_) {
        auto setter = userPropertySetter();
        auto& publisher = photoPermissionsStatePublisher();
        // The publisher is passed as an object, without a share of its ownership; the root's
        // member keeps it alive. That member is declared before the manager's, so the root lets go
        // of the manager first when it is destroyed.
        userPropertyManager_ = std::make_shared<UserPropertyManager>(std::move(setter), *publisher);
        built("userPropertyManager");
    }
    return userPropertyManager_;
}

// The concrete logger is named only here; the services that take it see the
// `AnalyticsEventLogging` interface.
const std::shared_ptr<AnalyticsEventLogging>& CompositionRoot::analytics() {
    if (!analytics_) {
        analytics_ = std::make_shared<FirebaseAnalyticsLogger>();
        built("analytics");
    }
    return analytics_;
}

const std::shared_ptr<ImageManager>& CompositionRoot::imageManager() {
    if (!imageManager_) {
        imageManager_ = std::make_shared<ImageManager>(ph::PHPhotoLibrary::shared());
        built("imageManager");
    }
    return imageManager_;
}

const std::shared_ptr<PhotoResultViewModelFactory>& CompositionRoot::photoResultViewFactory() {
    if (!photoResultViewFactory_) {
        // On a fresh root, filling these in reports analytics, imageManager, fileRepository,
        // inpaintingFileFetcher, saveMethodStore, pendingResults and then photoResultViewFactory.
        // Moving an assignment changes that sequence.
        PhotoResultViewModelFactory::Collaborators collaborators;
        collaborators.analytics = analytics();
        collaborators.imageManager = imageManager();
        collaborators.inpaintingFileFetcher = inpaintingFileFetcher();
        collaborators.fileFullPath = fileRepository();
        // Copies the provider function; no segmenter is made at this point.
        collaborators.segmentAnythingProvider = segmentAnythingProvider_;
        collaborators.saveMethodStore = saveMethodStore();
        collaborators.pendingResults = pendingResults();
        // This and the next three collaborators are made for this factory alone. They are not
        // properties of the root, so `onBuilt` never hears of them.
        collaborators.backgroundTasks = std::make_shared<UIKitBackgroundTasks>();
        collaborators.userDefaults = standardUserDefaults();
        collaborators.permissions = std::make_shared<PhotoLibraryPermissions>();
        collaborators.settingsOpener = std::make_shared<SettingsOpener>();
        // The inpainters stay unset: the factory makes the cloud and on-device ones, and the
        // chain over them, on its first erase.
        photoResultViewFactory_ =
            std::make_shared<PhotoResultViewModelFactory>(std::move(collaborators));
        built("photoResultViewFactory");
    }
    return photoResultViewFactory_;
}

// The result factory, the photo flow and the main view's launch check all receive this one store.
const std::shared_ptr<PendingResultStoring>& CompositionRoot::pendingResults() {
    if (!pendingResults_) {
        pendingResults_ = std::make_shared<FilePendingResultStore>();
        built("pendingResults");
    }
    return pendingResults_;
}

// Settings and the result screens get the same instance, so the save method is written and read
// through one object.
const std::shared_ptr<SaveMethodStore>& CompositionRoot::saveMethodStore() {
    if (!saveMethodStore_) {
        saveMethodStore_ = std::make_shared<SaveMethodStore>(standardUserDefaults());
        built("saveMethodStore");
    }
    return saveMethodStore_;
}

const std::shared_ptr<IndividualPhotoNavigationViewFactory>&
CompositionRoot::individualPhotoNavigationViewFactory() {
    if (!individualPhotoNavigationViewFactory_) {
        IndividualPhotoNavigationViewFactory::Collaborators collaborators;
        collaborators.analytics = analytics();
        collaborators.maskFinder = matchedPersonMasker();
        // Read for its place in the build order; the flow's screens reach the library through
        // the result factory.
        imageManager();
        collaborators.photoResultViewFactory = photoResultViewFactory();
        collaborators.pendingResults = pendingResults();
        collaborators.segmentAnythingProvider = segmentAnythingProvider_;
        // Captures nothing, so the factory the root owns holds no pointer back to the root.
        collaborators.makeHomeView = [](HomeView::Selection selection,
                                        std::function<void()> settingsTapped) {
            return ui::AnyView(HomeView(std::move(selection), std::move(settingsTapped)));
        };
        individualPhotoNavigationViewFactory_ =
            std::make_shared<IndividualPhotoNavigationViewFactory>(std::move(collaborators));
        built("individualPhotoNavigationViewFactory");
    }
    return individualPhotoNavigationViewFactory_;
}

const std::shared_ptr<YolactMatchedPersonMasking>& CompositionRoot::matchedPersonMasker() {
    if (!matchedPersonMasker_) {
        // The numbers are matched by position alone; swapping the two float values would still
        // compile.
        matchedPersonMasker_ = std::make_shared<YolactMatchedPersonMasking>(
            foundation::Bundle::main(), 640.0, 640.0, 0.05f, 0.3f, 6);
        built("matchedPersonMasker");
    }
    return matchedPersonMasker_;
}

// The main view listens to this object's stage, and the onboarding model marks the introduction as
// seen on the same object.
const std::shared_ptr<UserDefaultsOnboardingRepository>& CompositionRoot::onboardingRepository() {
    if (!onboardingRepository_) {
        onboardingRepository_ =
            std::make_shared<UserDefaultsOnboardingRepository>(standardUserDefaults());
        built("onboardingRepository");
    }
    return onboardingRepository_;
}

const std::shared_ptr<SettingsViewFactory>& CompositionRoot::settingsViewFactory() {
    if (!settingsViewFactory_) {
        auto logger = analytics();
        // Not kept as a property. Another store over the same key would still agree with it,
        // because the preference is read from the defaults each time.
        auto privacy = std::make_shared<PrivacyModeStore>(standardUserDefaults(), kPrivacyModeKey);
        auto saving = saveMethodStore();
        settingsViewFactory_ = std::make_shared<SettingsViewFactory>(
            std::move(logger), std::move(privacy), std::move(saving));
        built("settingsViewFactory");
    }
    return settingsViewFactory_;
}

const std::shared_ptr<UserDefaultsOnboardingAnswersStore>& CompositionRoot::onboardingAnswers() {
    if (!onboardingAnswers_) {
        onboardingAnswers_ = std::make_shared<UserDefaultsOnboardingAnswersStore>();
        built("onboardingAnswers");
    }
    return onboardingAnswers_;
}

const std::shared_ptr<OnboardingAnalytics>& CompositionRoot::onboardingAnalytics() {
    if (!onboardingAnalytics_) {
        auto logger = analytics();
        auto setter = userPropertySetter();
        onboardingAnalytics_ =
            std::make_shared<OnboardingAnalytics>(std::move(logger), std::move(setter));
        built("onboardingAnalytics");
    }
    return onboardingAnalytics_;
}

const std::shared_ptr<OnboardingFlowModel>& CompositionRoot::onboardingModel() {
    if (!onboardingModel_) {
        // The haptics pointer set below uses the aliasing constructor with an empty owner: it is
        // non-null but has a use count of 0 and never deletes its target.
        OnboardingFlowModel::Dependencies dependencies;
        dependencies.analytics = onboardingAnalytics();
        dependencies.answers = onboardingAnswers();
        // The shared haptics live for the process; held without ownership.
        dependencies.haptics =
            std::shared_ptr<HapticsPlaying>(std::shared_ptr<void>(), &UIKitHaptics::shared());
        // The root owns the model and the model owns this callback, so a strong pointer here would
        // form a cycle that is never freed. The root must be held by a `shared_ptr`; otherwise the
        // weak pointer is empty and the callback does nothing.
        std::weak_ptr<CompositionRoot> weak = weak_from_this();
        // The repository is looked up when the callback runs, so building the model does not build
        // it.
        dependencies.markIntroductionSeen = [weak] {
            if (auto root = weak.lock())
                root->onboardingRepository()->markIntroductionSeen();
        };
        onboardingModel_ = std::make_shared<OnboardingFlowModel>(std::move(dependencies));
        built("onboardingModel");
    }
    return onboardingModel_;
}

} // namespace vx
