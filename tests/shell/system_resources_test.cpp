// What the process entry registers from the bundle before the app starts: over the build's
// resources, the quiet model fetch of the first appearance puts the on-device model into the
// data folder (the records container is known), and the onboarding's example photos are in the
// asset catalogue; over a bundle without them nothing is registered and a fetch says why.
#include "platform/cloudkit/container.h"
#include "platform/concurrency/main_executor.h"
#include "platform/ui/color.h"
#include "shell/composition_root.h"
#include "shell/system_resources.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(SystemResourcesTest, OverTheBuildsResourcesTheModelArrivesAndTheExamplesAreKnown) {
    vx::testing::TempDir home;
    ::setenv("VESTRIX_HOME", home.path().c_str(), 1);
    ::setenv("VESTRIX_RESOURCES", VX_BUNDLE_RESOURCES_DIR, 1);
    concurrency::MainExecutor::shared().bindToCurrentThread();
    vx::registerSystemResources(foundation::Bundle::main());

    auto root = std::make_shared<vx::CompositionRoot>(
        [] { return std::shared_ptr<vx::SegmentAnything>(); });
    auto task = root->inpaintingFileFetcher()->fetchModelFile(true);
    vx::testing::waitUntil([&] { return task.isDone(); },
                           [] { concurrency::MainExecutor::shared().drain(); });
    ASSERT_TRUE(task.isDone());
    EXPECT_NO_THROW(task.get());
    EXPECT_TRUE(std::filesystem::exists(home / "Library" / "inpainting.ptl"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(VX_BUNDLE_RESOURCES_DIR) /
                                        "CloudKit/iCloud.app.vestrix/public/assets/inpainting.ptl"))
        << "the bundle keeps its copy";

    // The examples are made from the sample photos at build time; without them there are none.
    const auto examples =
        std::filesystem::path(VX_BUNDLE_RESOURCES_DIR) / "Images" / "example1before.png";
    if (std::filesystem::exists(examples))
        EXPECT_EQ(ui::AssetCatalog::shared().imageFile("example1before"), examples);
}

TEST(SystemResourcesTest, ABundleWithoutThemRegistersNothingAndAFetchSaysWhy) {
    vx::testing::TempDir bundleFolder;
    foundation::Bundle bundle(bundleFolder.path());
    vx::registerSystemResources(bundle);
    EXPECT_FALSE(ui::AssetCatalog::shared().hasImage("example1before"));
    try {
        ck::Container("iCloud.app.vestrix").publicCloudDatabase().fetchRecord(ck::RecordID("x"));
        ADD_FAILURE() << "an unconfigured container fetched";
    } catch (const ck::Error& error) {
        EXPECT_NE(std::string(error.what()).find("CloudKitContainers.json"), std::string::npos)
            << error.what();
    }
}

} // namespace
