/*
 * Checks that the composition root builds its services late and shares them: making the root
 * builds nothing, and a property read again answers the same object. The segmenter provider
 * differs, since each call makes its own attempt. Every test has its own home directory, set
 * through VESTRIX_HOME before a root exists, and recording analytics clients, so files and backend
 * calls can be counted. The last tests follow shared state, the save method through one store and
 * the onboarding callback with its root alive and gone.
 */
#include "app/services/standard_user_defaults.h"
#include "app/shell/composition_root.h"
#include "services/privacy_mode_store.h"
#include "tests/app/services/recording_analytics.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using vx::CompositionRoot;

class CompositionRootTest : public ::testing::Test {
protected:
    // The final 1 makes setenv replace the value left by the previous test. The directory already
    // exists, as members are made before SetUp runs.
    void SetUp() override { ::setenv("VESTRIX_HOME", home.path().c_str(), 1); }

    // Directories count too, so even an empty folder made by the root would show.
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

// The factory given to the root only counts its calls; a root that built its segmenter early would
// raise the count.
TEST_F(CompositionRootTest, MakingTheRootBuildsNothing) {
    int segmenters = 0;
    auto root = std::make_shared<CompositionRoot>([&] {
        ++segmenters;
        return std::shared_ptr<vx::SegmentAnything>();
    });
    EXPECT_EQ(segmenters, 0);
    EXPECT_TRUE(clients.calls().empty());
    EXPECT_EQ(filesUnderHome(), 0u);
}

TEST_F(CompositionRootTest, EveryPropertyIsBuiltOnceOnFirstRead) {
    auto root = std::make_shared<CompositionRoot>();
    // Dependencies first: a service read later is the one its dependants were built from.
    const auto settings = root->settingsViewFactory();
    // Kept and compared only after further reads, so building one service must not replace
    // another.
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
    // The onboarding model must hold the root's own objects, not copies made for it.
    EXPECT_EQ(model->dependencies.analytics, root->onboardingAnalytics());
    EXPECT_EQ(model->dependencies.answers, root->onboardingAnswers());

    // The user-property manager is built once: one "photo_permissions" from one read and two.
    root->userPropertyManager();
    EXPECT_EQ(root->userPropertyManager(), root->userPropertyManager());
    // Only "photo_permissions" is counted, as other properties may be set as well.
    std::size_t properties = 0;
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
    // Whether a segmenter can be made depends on the machine, so both calls must succeed or both
    // fail.
    if (first || second) {
        ASSERT_TRUE(first && second);
        EXPECT_NE(first, second);
    }

    int made = 0;
    // The return type is spelled out because a bare nullptr would not give a shared pointer.
    auto counting = std::make_shared<CompositionRoot>([&]() -> std::shared_ptr<vx::SegmentAnything> {
        ++made;
        return nullptr;
    });
    counting->segmentAnythingProvider()();
    counting->segmentAnythingProvider()();
    // A null answer is not remembered: the second call asks the factory again.
    EXPECT_EQ(made, 2);
}

TEST_F(CompositionRootTest, SettingsAndTheResultScreensShareOneSaveMethodStore) {
    auto root = std::make_shared<CompositionRoot>();
    const auto store = root->saveMethodStore();
    root->settingsViewFactory();
    EXPECT_EQ(root->saveMethodStore(), store);
    // Written through the pointer taken before the settings factory was built, then read through
    // the root.
    store->setSaveMethod(vx::SaveMethod::editOriginal);
    EXPECT_EQ(root->saveMethodStore()->saveMethod(), vx::SaveMethod::editOriginal);
}

TEST_F(CompositionRootTest, TheOnboardingCallbackDoesNothingOnceTheRootIsGone) {
    auto root = std::make_shared<CompositionRoot>();
    const auto model = root->onboardingModel();
    const auto repository = root->onboardingRepository();
    // The model and repository are still held here, so the callback outlives its root and must
    // cope with that.
    root.reset();
    model->dependencies.markIntroductionSeen();
    EXPECT_FALSE(vx::StandardUserDefaults().boolValue(
        vx::UserDefaultsOnboardingRepository::seenIntroductionKey));

    // The same call with a living root does set the key, so the false above came from the missing
    // root.
    auto living = std::make_shared<CompositionRoot>();
    living->onboardingModel()->dependencies.markIntroductionSeen();
    EXPECT_TRUE(vx::StandardUserDefaults().boolValue(
        vx::UserDefaultsOnboardingRepository::seenIntroductionKey));
    EXPECT_EQ(living->onboardingRepository()->localOnboardingStage.value(), vx::OnboardingStage::complete);
}

} // namespace
