/*
 * Checks the object that builds the app's services and view factories on demand. Making a root
 * does nothing visible; the first read of a property builds it along with whatever it needs, and
 * later reads return the same object. The tests follow this through the onBuilt hook, through
 * pointer equality between what the root returns and what its factories hold, and through recorded
 * analytics calls. The later ones go through real screens and callbacks to show that settings are
 * shared and that a callback may outlive its root.
 */
#include "app/services/standard_user_defaults.h"
#include "platform/ui/headless_host.h"
#include "services/privacy_mode_store.h"
#include "shell/composition_root.h"
#include "shell/home_view.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using vx::CompositionRoot;

class CompositionRootTest : public ::testing::Test {
protected:
    // Has to be set before a test makes its root, so that anything stored goes to this test's own
    // temporary directory.
    void SetUp() override { ::setenv("VESTRIX_HOME", home.path().c_str(), 1); }

    // Counts directories as well as files, at every depth, so even an empty folder made too early
    // shows up. A default-made iterator marks the end.
    std::size_t filesUnderHome() const {
        std::size_t count = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(home.path());
             it != std::filesystem::recursive_directory_iterator(); ++it)
            ++count;
        return count;
    }

    vx::testing::TempDir home;
    vx::testing::RecordingAnalyticsClients clients;
};

// Each property's first read, on a fresh root, and the properties it builds, each named once it
// is built (so after what it was built from).
TEST_F(CompositionRootTest, AFirstReadBuildsWhatThePropertyNeedsInOrderAndOnlyOnce) {
    using Read = void (*)(CompositionRoot&);
    // read is a plain function pointer that drops the property's value, since only the building
    // matters. built lists names in the order they are finished, so the property itself comes
    // last.
    struct Case {
        const char* property;
        Read read;
        std::vector<std::string> built;
    };
    // The order depends on what exists already. Read alone, inpaintingFileFetcher gives
    // fileRepository, analytics, then itself. Read through photoResultViewFactory, analytics was
    // built first for the factory, so the fetcher adds only fileRepository and its own name.
    const std::vector<Case> cases = {
        {"individualPhotoNavigationViewFactory",
         [](CompositionRoot& r) { r.individualPhotoNavigationViewFactory(); },
         {"analytics", "matchedPersonMasker", "imageManager", "fileRepository",
          "inpaintingFileFetcher", "saveMethodStore", "pendingResults", "photoResultViewFactory",
          "individualPhotoNavigationViewFactory"}},
        {"photoResultViewFactory",
         [](CompositionRoot& r) { r.photoResultViewFactory(); },
         {"analytics", "imageManager", "fileRepository", "inpaintingFileFetcher", "saveMethodStore",
          "pendingResults", "photoResultViewFactory"}},
        {"inpaintingFileFetcher",
         [](CompositionRoot& r) { r.inpaintingFileFetcher(); },
         {"fileRepository", "analytics", "inpaintingFileFetcher"}},
        {"userPropertyManager",
         [](CompositionRoot& r) { r.userPropertyManager(); },
         {"userPropertySetter", "photoPermissionsStatePublisher", "userPropertyManager"}},
        {"settingsViewFactory",
         [](CompositionRoot& r) { r.settingsViewFactory(); },
         {"analytics", "saveMethodStore", "settingsViewFactory"}},
        {"onboardingModel",
         [](CompositionRoot& r) { r.onboardingModel(); },
         {"analytics", "userPropertySetter", "onboardingAnalytics", "onboardingAnswers",
          "onboardingModel"}},
        {"onboardingRepository",
         [](CompositionRoot& r) { r.onboardingRepository(); },
         {"onboardingRepository"}},
        {"pendingResults", [](CompositionRoot& r) { r.pendingResults(); }, {"pendingResults"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        // A fresh root per case, as anything built by an earlier case would be missing from the
        // list. The segmenter factory returns null, which is enough because building these
        // properties needs no segmenter.
        auto root = std::make_shared<CompositionRoot>(
            [] { return std::shared_ptr<vx::SegmentAnything>(); });
        std::vector<std::string> built;
        // Set before the first read, since a property built earlier would go unreported.
        root->onBuilt = [&](std::string_view property) { built.emplace_back(property); };
        c.read(*root);
        EXPECT_EQ(built, c.built);
        // The list is not cleared between the reads, so anything built again would be added to it
        // and fail the comparison.
        c.read(*root);
        EXPECT_EQ(built, c.built) << "a second read builds nothing";
    }
}

TEST_F(CompositionRootTest, TheFactoriesAreBuiltFromTheRootsOwnServices) {
    auto root =
        std::make_shared<CompositionRoot>([] { return std::shared_ptr<vx::SegmentAnything>(); });
    // This read builds the result factory on its way. The next line must therefore return that
    // same factory, and the checks below compare its collaborators with the root's own services by
    // pointer.
    const auto flow = root->individualPhotoNavigationViewFactory();
    const auto results = root->photoResultViewFactory();
    EXPECT_EQ(root->individualPhotoNavigationViewFactory(), flow);
    const auto& given = results->collaborators();
    EXPECT_EQ(given.analytics, root->analytics());
    EXPECT_EQ(given.imageManager, root->imageManager());
    EXPECT_EQ(given.inpaintingFileFetcher, root->inpaintingFileFetcher());
    EXPECT_EQ(given.fileFullPath, root->fileRepository());
    EXPECT_EQ(given.saveMethodStore, root->saveMethodStore());
    EXPECT_EQ(given.pendingResults, root->pendingResults());
    EXPECT_NE(given.backgroundTasks, nullptr);
    EXPECT_NE(given.userDefaults, nullptr);
    EXPECT_NE(given.permissions, nullptr);
    EXPECT_NE(given.settingsOpener, nullptr);
    // Checks only that a provider function was handed over. Calling it on this root would give
    // null.
    EXPECT_TRUE(given.segmentAnythingProvider);
    EXPECT_EQ(flow->selectPeopleViewFactory()->maskFinder, root->matchedPersonMasker());
    EXPECT_EQ(flow->selectPeopleViewFactory()->analytics, root->analytics());
}

TEST_F(CompositionRootTest, TheEditingFlowStartsAtTheHomeScreenWithItsSettingsCallback) {
    auto root =
        std::make_shared<CompositionRoot>([] { return std::shared_ptr<vx::SegmentAnything>(); });
    int settingsTapped = 0;
    ui::HeadlessHost host(
        root->individualPhotoNavigationViewFactory()->makeView([&] { ++settingsTapped; }, [] {}));
    host.drain();
    ASSERT_TRUE(host.exists(ui::Query::type<vx::HomeView>()));
    const auto& home = host.find(ui::Query::type<vx::HomeView>());
    // Reaches the HomeView value held by the view found, so that its callback can be called
    // directly without depending on a button's text or key. The cast gives null if the type
    // differs, hence the check before it is used.
    auto impl =
        dynamic_cast<const ui::detail::CompositeImpl<vx::HomeView>*>(home.view().impl().get());
    ASSERT_NE(impl, nullptr);
    impl->value.settingsTapped();
    EXPECT_EQ(settingsTapped, 1);
}

TEST_F(CompositionRootTest, MakingTheRootBuildsNothing) {
    int segmenters = 0;
    // The factory counts its calls, so the zero below shows that the root stores it without trying
    // it out.
    auto root = std::make_shared<CompositionRoot>([&] {
        ++segmenters;
        return std::shared_ptr<vx::SegmentAnything>();
    });
    EXPECT_EQ(segmenters, 0);
    EXPECT_TRUE(clients.calls().empty());
    EXPECT_EQ(filesUnderHome(), 0u);
}

TEST_F(CompositionRootTest, EveryPropertyIsBuiltOnceOnFirstRead) {
    // Uses the root's default segmenter factory, unlike the tests that pass one returning null.
    auto root = std::make_shared<CompositionRoot>();
    // Dependencies first: a service read later is the one its dependants were built from.
    const auto settings = root->settingsViewFactory();
    const auto fetcher = root->inpaintingFileFetcher();
    const auto model = root->onboardingModel();
    EXPECT_EQ(root->settingsViewFactory(), settings);
    EXPECT_EQ(root->inpaintingFileFetcher(), fetcher);
    EXPECT_EQ(root->onboardingModel(), model);
    EXPECT_EQ(root->fileRepository(), root->fileRepository());
    EXPECT_EQ(root->analytics(), root->analytics());
    EXPECT_EQ(root->imageManager(), root->imageManager());
    EXPECT_EQ(root->pendingResults(), root->pendingResults());
    EXPECT_EQ(root->saveMethodStore(), root->saveMethodStore());
    EXPECT_EQ(root->matchedPersonMasker(), root->matchedPersonMasker());
    EXPECT_EQ(root->onboardingRepository(), root->onboardingRepository());
    EXPECT_EQ(root->onboardingAnswers(), root->onboardingAnswers());
    EXPECT_EQ(root->onboardingAnalytics(), root->onboardingAnalytics());
    EXPECT_EQ(root->userPropertySetter(), root->userPropertySetter());
    EXPECT_EQ(root->photoPermissionsStatePublisher(), root->photoPermissionsStatePublisher());
    EXPECT_EQ(model->dependencies.analytics, root->onboardingAnalytics());
    EXPECT_EQ(model->dependencies.answers, root->onboardingAnswers());

    // The user-property manager is built once: one "photo_permissions" from one read and two.
    root->userPropertyManager();
    // With the line above this makes three reads. Building the manager sends "photo_permissions"
    // once, so a second manager would show as a second call.
    EXPECT_EQ(root->userPropertyManager(), root->userPropertyManager());
    std::size_t properties = 0;
    // The comparison adds 1 for a matching name and 0 for the rest, so other user properties do
    // not disturb the count.
    for (const auto& call : clients.calls("backend.setUserProperty"))
        properties += call.name == "photo_permissions";
    EXPECT_EQ(properties, 1u);
}

TEST_F(CompositionRootTest, TheSegmentAnythingProviderMakesANewSegmenterPerCallOrNothing) {
    // Without a device (this machine's default), every call answers nothing and none throws.
    auto root = std::make_shared<CompositionRoot>();
    const auto& provider = root->segmentAnythingProvider();
    const auto first = provider();
    const auto second = provider();
    // Both calls must agree: either each gives a segmenter and the two are different objects, or
    // neither does. The test therefore holds on machines with and without a device.
    if (first || second) {
        ASSERT_TRUE(first && second);
        EXPECT_NE(first, second);
    }

    int made = 0;
    // Covers the null answer on any machine. A null result must not be remembered, so the second
    // call has to reach the factory again and made becomes 2.
    auto counting =
        std::make_shared<CompositionRoot>([&]() -> std::shared_ptr<vx::SegmentAnything> {
            ++made;
            return nullptr;
        });
    counting->segmentAnythingProvider()();
    counting->segmentAnythingProvider()();
    EXPECT_EQ(made, 2);
}

TEST_F(CompositionRootTest, SettingsAndTheResultScreensShareOneSaveMethodStore) {
    auto root = std::make_shared<CompositionRoot>();
    const auto store = root->saveMethodStore();
    // Building the settings factory uses the store already made. If it replaced it, the pointer
    // check would fail and a choice made in settings would not reach the result screens.
    root->settingsViewFactory();
    EXPECT_EQ(root->saveMethodStore(), store);
    store->setSaveMethod(vx::SaveMethod::editOriginal);
    EXPECT_EQ(root->saveMethodStore()->saveMethod(), vx::SaveMethod::editOriginal);
}

TEST_F(CompositionRootTest, AChoiceInSettingsIsWhatTheNextResultScreenUses) {
    auto root =
        std::make_shared<CompositionRoot>([] { return std::shared_ptr<vx::SegmentAnything>(); });
    auto results = root->photoResultViewFactory();
    // Builds new dependencies at each call, as opening another result screen would. The images are
    // empty because only the save method is read.
    auto resultScreen = [&] {
        return results->makeDependencies({nullptr, ci::CIImage(), ci::CIImage(), {}, {}}, {});
    };
    EXPECT_EQ(resultScreen().saveMethodStore->saveMethod(), vx::SaveMethod::newPhotoToday);
    EXPECT_FALSE(results->privacyModeStore()->isPrivacyModeEnabled());
    {
        // The scope ends the settings host before the checks, so the choices must have reached the
        // stores and not just the state of the screen.
        ui::HeadlessHost settings(root->settingsViewFactory()->makeView(false));
        settings.tap(ui::Query::key("save_method_edit_original"));
        // Privacy mode was checked to be off above, so one flip turns it on.
        settings.toggle(settings.find(ui::Query::kind("Toggle")));
        settings.drain();
    }
    EXPECT_EQ(resultScreen().saveMethodStore->saveMethod(), vx::SaveMethod::editOriginal);
    // Two privacy stores over one key, neither caching: the erase chain reads the new choice.
    EXPECT_TRUE(results->privacyModeStore()->isPrivacyModeEnabled());
}

TEST_F(CompositionRootTest, TheOnboardingCallbackDoesNothingOnceTheRootIsGone) {
    auto root = std::make_shared<CompositionRoot>();
    // The model is held here past the life of the root. If its callback owned the root, reset()
    // would not destroy it and the flag below would be written.
    const auto model = root->onboardingModel();
    const auto repository = root->onboardingRepository();
    root.reset();
    model->dependencies.markIntroductionSeen();
    // Read through a new StandardUserDefaults, so the answer comes from the stored settings and
    // not from an object the root made.
    EXPECT_FALSE(vx::StandardUserDefaults().boolValue(
        vx::UserDefaultsOnboardingRepository::seenIntroductionKey));

    // The same callback with its root alive. The check above found the flag still unset, so the
    // true read below can only come from this call, which also moves the repository's stage to
    // complete.
    auto living = std::make_shared<CompositionRoot>();
    living->onboardingModel()->dependencies.markIntroductionSeen();
    EXPECT_TRUE(vx::StandardUserDefaults().boolValue(
        vx::UserDefaultsOnboardingRepository::seenIntroductionKey));
    EXPECT_EQ(living->onboardingRepository()->localOnboardingStage.value(),
              vx::OnboardingStage::complete);
}

} // namespace
