// The whole chain of an erase as the app builds it, with the cloud unreachable: the timer, the
// chooser, the cloud inpainter failing, and the on-device inpainter downloading the build's
// default model through the records client (lookup, asset, digest check, move) and running it.
#include "app/services/standard_user_defaults.h"
#include "pipeline/inpainting/cloudkit_inpainting_file_fetcher.h"
#include "pipeline/inpainting/file_digest.h"
#include "pipeline/inpainting/firebase_cloud_inpainter.h"
#include "pipeline/inpainting/inpainter.h"
#include "pipeline/inpainting/inpainting_timer_decorator.h"
#include "pipeline/inpainting/remote_and_local_inpainter.h"
#include "platform/backend/backend_app.h"
#include "platform/backend/functions.h"
#include "platform/coreimage/ci_context.h"
#include "tests/pipeline/inpainting/device_fixtures.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/sample_photos.h"
#include "tests/support/temp_dir.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vx {
namespace {

namespace fs = std::filesystem;

struct ChannelMeans {
    double rgb[3] = {0, 0, 0};
    int count = 0;
};

// Means of the pixels whose squared ellipse distance lies in [from, to).
ChannelMeans meansIn(const testing::Bitmap& bitmap, double cx, double cy, double rx, double ry,
                     double from, double to) {
    ChannelMeans means;
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            const double d = dx * dx + dy * dy;
            if (d < from || d >= to)
                continue;
            for (int c = 0; c < 3; ++c)
                means.rgb[c] += bitmap.at(x, y)[c];
            ++means.count;
        }
    for (double& m : means.rgb)
        m /= std::max(means.count, 1);
    return means;
}

TEST(OnDeviceChain, ErasesARealPhotoWithTheDefaultModelWhenTheCloudFails) {
    VX_REQUIRE_SAMPLE_PHOTO(photoPath, "astronaut.png");
    testing::TestContainers::shared(); // registers the build's containers with the records client
    const fs::path bundle = VX_BUNDLE_RESOURCES_DIR;
    const ModelDownloadSettings settings =
        ModelDownloadSettings::load(bundle / "ModelDownload.json");

    testing::TempDir data;
    testing::TestFileManager fileManager{data.path()};
    auto files = std::make_shared<FileRepository>(fileManager);
    auto events = std::make_shared<testing::RecordingEventLogger>();
    auto defaults = std::make_shared<StandardUserDefaults>(
        std::make_shared<foundation::UserDefaults>(data / "preferences.plist"));

    static backend::BackendApp unconfigured; // no endpoint: every call fails at once
    auto cloud = std::make_shared<FirebaseCloudInpainter>(
        [](const std::string& region) -> backend::Functions& {
            return backend::Functions::functions(unconfigured, region);
        });
    auto fetcher = std::make_shared<CloudKitInpaintingFileFetcher>(files, events, settings);
    auto device = std::make_shared<Inpainter>(files, fetcher);
    auto chooser = std::make_shared<RemoteAndLocalInpainter>(
        cloud, device, events, std::make_shared<PrivacyModeStore>(defaults, "privacyModeEnabled"));
    auto times = std::vector<double>{100.0, 110.0};
    std::size_t next = 0;
    InpaintingTimerDecorator chain(
        chooser,
        std::make_shared<UserDefaultsInpaintingTimeRepository>(defaults, "inpaintingTime", 20.0),
        [&] {
            return foundation::Date::sinceReferenceDate(times[std::min(next++, times.size() - 1)]);
        });

    auto photo = ci::CIImage::fromFile(photoPath);
    ASSERT_TRUE(photo);
    const testing::Bitmap original = testing::render(*photo);
    ASSERT_EQ(original.width, 512);
    // The round blue mission patch on the orange suit.
    const double cx = 171, cy = 386, rx = 42, ry = 42;
    const ci::CIImage mask = testing::imageOf(testing::makeEllipseMask(512, 512, cx, cy, rx, ry));

    ASSERT_FALSE(fs::exists(data / "Library" / "inpainting.ptl"));
    const ci::CIImage result = concurrency::syncWait(chain.inpaint(*photo, mask));
    EXPECT_EQ(result.extent(), photo->extent());

    // The model went through the download and is the one the settings vouch for.
    const fs::path model = data / "Library" / "inpainting.ptl";
    ASSERT_TRUE(fs::exists(model));
    EXPECT_EQ(sha256OfFile(model), settings.sha256);
    EXPECT_EQ(events->names(), std::vector<std::string>{"remote_inpaint_failed"});
    EXPECT_DOUBLE_EQ(defaults->doubleValue("inpaintingTime"), 15.0);

    const testing::Bitmap out = testing::render(result);
    // Away from the band the photo keeps its own pixels.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            if (dx * dx + dy * dy < 2.0)
                continue;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(out.at(x, y)[c], original.at(x, y)[c]) << x << "," << y;
        }
    // Inside, the fill takes the colour of the surroundings, not of what was there.
    const ChannelMeans filled = meansIn(out, cx, cy, rx * 0.8, ry * 0.8, 0, 1);
    const ChannelMeans surroundings = meansIn(original, cx, cy, rx, ry, 1.3, 2.5);
    const ChannelMeans removed = meansIn(original, cx, cy, rx * 0.8, ry * 0.8, 0, 1);
    double toSurroundings = 0, toRemoved = 0;
    for (int c = 0; c < 3; ++c) {
        toSurroundings += std::abs(filled.rgb[c] - surroundings.rgb[c]);
        toRemoved += std::abs(filled.rgb[c] - removed.rgb[c]);
    }
    EXPECT_LT(toSurroundings, 45) << "the fill is far from its surroundings";
    EXPECT_LT(toSurroundings, toRemoved) << "the masked object is still there";

    // The next erase finds the file and downloads nothing.
    (void)concurrency::syncWait(chain.inpaint(*photo, mask));
    EXPECT_EQ(events->names(),
              (std::vector<std::string>{"remote_inpaint_failed", "remote_inpaint_failed"}));
}

} // namespace
} // namespace vx
