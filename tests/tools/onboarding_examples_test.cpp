// The example pairs: an erase that changes the marked object and nothing far from it, runs that
// skip what is current, missing photos leaving placeholders rather than stale pictures, a broken
// photo failing clearly, and the bundle the build staged holding every pair the screens name.
#include "onboarding/sales_view.h"
#include "onboarding/welcome_view.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "tests/support/sample_photos.h"
#include "tests/support/temp_dir.h"
#include "tools/onboarding_examples/onboarding_examples.h"

#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>

namespace vx {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Rows lie top to bottom without gaps, four bytes per pixel: at width 160, pixel (2, 1) starts at
// (160 + 2) * 4 = 648. `at` does not check its range.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    const std::uint8_t* at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

// Uses EXPECT because ASSERT cannot return from a function with a result. An unreadable file gives
// a 0 by 0 picture, which the size asserts on the generated images catch before any pixel is
// looked up.
Pixels read(const fs::path& file) {
    auto image = ci::CIImage::fromFile(file);
    EXPECT_TRUE(image.has_value()) << file;
    if (!image)
        return {};
    const auto extent = image->extent();
    auto bitmap = ci::CIContext().createCGImage(*image, extent);
    EXPECT_TRUE(bitmap.has_value());
    Pixels p{int(bitmap->width()), int(bitmap->height()), {}};
    // Copies row by row, taking only width * 4 bytes of each, so padding at the end of a bitmap
    // row does not get in.
    for (int y = 0; y < p.height; ++y)
        p.rgba.insert(p.rgba.end(), bitmap->row(std::size_t(y)),
                      bitmap->row(std::size_t(y)) + std::size_t(p.width) * 4);
    return p;
}

// The largest difference among red, green and blue; alpha is ignored. (10, 20, 30) against (12,
// 15, 30) gives 5. The point must lie inside both pictures.
int difference(const Pixels& a, const Pixels& b, int x, int y) {
    int d = 0;
    for (int c = 0; c < 3; ++c)
        d = std::max(d, std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])));
    return d;
}

// The spoon of the coffee photo, marked on a small crop.
ExamplePair spoonPair() {
    ExamplePair p;
    p.beforeName = "spoon_before";
    p.afterName = "spoon_after";
    p.photo = "coffee.png";
    // The output size below equals the crop's, so one output pixel stands for one photo pixel and
    // the tests can compare them directly.
    p.crop = {300, 200, 160, 160};
    p.width = 160;
    p.height = 160;
    // The outline is in photo coordinates, not crop coordinates: its box covers x 325 to 407 and y
    // 235 to 327, inside the crop's 300 to 460 and 200 to 360.
    p.erase = {ExampleOutline::ellipse({325, 235, 82, 92})};
    return p;
}

class OnboardingExamplesTest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running.
    void SetUp() override {
        if (!fs::exists(VX_BUNDLE_MODEL))
            GTEST_SKIP() << "the build staged no model";
    }
    vx::testing::TempDir folder;
    // Must stay below `folder`, since members are initialised in order and this one uses it. The
    // directory is not created here; tests that plant old files create it themselves.
    fs::path output = folder / "Images";
};

TEST_F(OnboardingExamplesTest, TheAfterIsTheBeforeErasedOverTheMarkedObjectOnly) {
    VX_REQUIRE_SAMPLE_PHOTO(coffee, "coffee.png");
    const auto report =
        makeOnboardingExamples(coffee.parent_path(), VX_BUNDLE_MODEL, output, {spoonPair()});
    EXPECT_THAT(report.written, ElementsAre("spoon_before", "spoon_after"));
    const Pixels before = read(output / "spoon_before.png");
    const Pixels after = read(output / "spoon_after.png");
    ASSERT_EQ(before.width, 160);
    ASSERT_EQ(before.height, 160);
    ASSERT_EQ(after.width, 160);
    ASSERT_EQ(after.height, 160);

    // The before is the photo's own pixels: the crop's corner is the photo's (300, 200).
    const Pixels photo = read(coffee);
    int corner = 0;
    for (int c = 0; c < 3; ++c)
        corner = std::max(corner, std::abs(int(before.at(0, 0)[c]) - int(photo.at(300, 200)[c])));
    // One level of difference is allowed for rounding in colour conversion.
    EXPECT_LE(corner, 1);

    // Inside the spoon the erase changed the picture; far from it nothing changed.
    int changedInside = 0, changedOutside = 0, outside = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x) {
            // The centre of the pixel in photo coordinates: output pixel (0, 0) is tested at
            // (300.5, 200.5).
            const double px = 300 + x + 0.5, py = 200 + y + 0.5;
            const bool marked = spoonPair().erase.front().contains(px, py);
            // The marked ellipse grown by 15 pixels on each side: 325 - 15 = 310 and 82 + 30 =
            // 112. Pixels in the band between the two count neither as marked nor as far, so
            // blending around the edge is tolerated.
            const bool far = !ExampleOutline::ellipse({310, 220, 112, 122}).contains(px, py);
            if (marked && difference(before, after, x, y) > 12)
                ++changedInside;
            if (far) {
                ++outside;
                if (difference(before, after, x, y) > 1)
                    ++changedOutside;
            }
        }
    // The ellipse covers about 5900 pixels (pi * 41 * 46), so roughly a sixth of them must change
    // clearly. The rest may resemble what the spoon hid.
    EXPECT_GT(changedInside, 1000);
    EXPECT_EQ(changedOutside, 0) << "of " << outside;
}

TEST_F(OnboardingExamplesTest, ASecondRunLeavesCurrentImagesAlone) {
    VX_REQUIRE_SAMPLE_PHOTO(coffee, "coffee.png");
    makeOnboardingExamples(coffee.parent_path(), VX_BUNDLE_MODEL, output, {spoonPair()});
    const auto again =
        makeOnboardingExamples(coffee.parent_path(), VX_BUNDLE_MODEL, output, {spoonPair()});
    // The first run filled the same folder, so both images must now be reported as current and
    // neither written again.
    EXPECT_THAT(again.written, IsEmpty());
    EXPECT_THAT(again.current, ElementsAre("spoon_before", "spoon_after"));
}

TEST_F(OnboardingExamplesTest, MissingPhotosLeaveNoImagesAndNoFailure) {
    // Images of an earlier run with the photos: removed once the photos are gone.
    fs::create_directories(output);
    std::ofstream(output / "spoon_before.png") << "old";
    std::ofstream(output / "spoon_after.png") << "old";
    const auto report =
        makeOnboardingExamples(folder / "no photos here", VX_BUNDLE_MODEL, output, {spoonPair()});
    EXPECT_THAT(report.written, IsEmpty());
    // One entry for the pair, not one per image, and it names the photo that was missing.
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_NE(report.skipped.front().find("coffee.png"), std::string::npos);
    EXPECT_FALSE(fs::exists(output / "spoon_before.png"));
    EXPECT_FALSE(fs::exists(output / "spoon_after.png"));
    // The whole table too: nothing to make, nothing thrown.
    const auto all = makeOnboardingExamples(folder / "no photos here", VX_BUNDLE_MODEL, output);
    EXPECT_THAT(all.written, IsEmpty());
    EXPECT_EQ(all.skipped.size(), onboardingExamplePairs().size());
}

TEST_F(OnboardingExamplesTest, ABrokenPhotoCostsItsPairAlone) {
    VX_REQUIRE_SAMPLE_PHOTO(camera, "camera.png");
    const fs::path photos = folder / "photos";
    fs::create_directories(photos);
    // The file exists but cannot be decoded, which has to be reported under `failed`, unlike an
    // absent photo, which goes under `skipped`.
    std::ofstream(photos / "coffee.png") << "not a png at all";
    fs::copy_file(camera, photos / "camera.png");
    // Reuses the spoon's crop and outline on another photo. It comes second in the list, so its
    // images also show that the run goes on after a failure.
    ExamplePair lawn = spoonPair();
    lawn.beforeName = "lawn_before";
    lawn.afterName = "lawn_after";
    lawn.photo = "camera.png";
    // An earlier run's images of the broken pair do not survive it.
    fs::create_directories(output);
    std::ofstream(output / "spoon_before.png") << "old";

    const auto report =
        makeOnboardingExamples(photos, VX_BUNDLE_MODEL, output, {spoonPair(), lawn});
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_NE(report.failed.front().find("coffee.png"), std::string::npos) << report.failed.front();
    EXPECT_FALSE(fs::exists(output / "spoon_before.png"));
    EXPECT_FALSE(fs::exists(output / "spoon_after.png"));
    EXPECT_THAT(report.written, ElementsAre("lawn_before", "lawn_after"));
}

TEST_F(OnboardingExamplesTest, AnExampleOutsideItsPhotoIsRefused) {
    VX_REQUIRE_SAMPLE_PHOTO(coffee, "coffee.png");
    ExamplePair wide = spoonPair();
    // Reaches from x = 500 to x = 900, past the photo's right edge. The pair must fail with a
    // message about the crop rather than yield a clipped image.
    wide.crop = {500, 0, 400, 400};
    const auto report =
        makeOnboardingExamples(coffee.parent_path(), VX_BUNDLE_MODEL, output, {wide});
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_NE(report.failed.front().find("crop"), std::string::npos);
}

TEST_F(OnboardingExamplesTest, OutlinesContainWhatTheyShould) {
    const auto ellipse = ExampleOutline::ellipse({0, 0, 10, 20});
    EXPECT_TRUE(ellipse.contains(5, 10));
    // With centre (5, 10) and radii 5 and 10, this point scores 0 + 0.95² = 0.90, within 1. The
    // next one scores 0.9² + 0.95² = 1.71: inside the box but outside the curve.
    EXPECT_TRUE(ellipse.contains(5, 0.5));
    EXPECT_FALSE(ellipse.contains(0.5, 0.5));
    const auto triangle = ExampleOutline::polygon({{0, 0}, {10, 0}, {0, 10}});
    // The slanted side is x + y = 10, so (2, 2) with sum 4 is inside and (8, 8) with sum 16 is
    // outside.
    EXPECT_TRUE(triangle.contains(2, 2));
    EXPECT_FALSE(triangle.contains(8, 8));
    // An ellipse of zero width contains nothing, not even a point on its own line.
    EXPECT_FALSE(ExampleOutline::ellipse({0, 0, 0, 5}).contains(0, 2));
}

TEST(StagedOnboardingExamples, TheBundleHoldsEveryPairTheScreensName) {
    if (!vx::testing::samplePhoto("coffee.png"))
        GTEST_SKIP() << "sample photos not fetched: the screens show placeholders";
    // A set, because screens may name the same picture more than once.
    std::set<std::string> names;
    for (const auto& slide : WelcomeHeroSlideshow::slides())
        names.insert({slide.before, slide.after});
    for (UserIntent intent : allUserIntents) {
        const auto content = SalesContent::make(intent);
        names.insert({content.beforeImage, content.afterImage});
    }
    // Ten names make five pairs; adding or dropping a pair on the screens means changing this
    // number and the one checked for the catalogue below.
    EXPECT_EQ(names.size(), 10u);
    std::set<std::string> made;
    for (const auto& pair : onboardingExamplePairs())
        made.insert({pair.beforeName, pair.afterName});
    // Equality works both ways: it fails for a name on a screen that no pair makes and for a pair
    // that no screen shows.
    EXPECT_EQ(made, names);

    const fs::path images = fs::path(VX_BUNDLE_RESOURCES_DIR) / "Images";
    for (const auto& pair : onboardingExamplePairs()) {
        SCOPED_TRACE(pair.beforeName);
        const Pixels before = read(images / (pair.beforeName + ".png"));
        const Pixels after = read(images / (pair.afterName + ".png"));
        ASSERT_EQ(before.width, pair.width);
        ASSERT_EQ(before.height, pair.height);
        ASSERT_EQ(after.width, pair.width);
        ASSERT_EQ(after.height, pair.height);
        // Counts pixels that differ by more than 12 levels, each comparison adding 0 or 1. For a
        // 160 by 160 pair the count must be above 128 and below 12800.
        int changed = 0;
        for (int y = 0; y < pair.height; ++y)
            for (int x = 0; x < pair.width; ++x)
                changed += difference(before, after, x, y) > 12;
        // Something visible was erased, and most of the photo is left as it was.
        EXPECT_GT(changed, pair.width * pair.height / 200);
        EXPECT_LT(changed, pair.width * pair.height / 2);
    }
    // The asset catalogue finds them by name.
    EXPECT_GE(ui::AssetCatalog::shared().addImages(images), 10u);
    // Runs after `addImages` above, which registers the folder with the shared catalogue; each
    // name must then lead to the staged file itself.
    for (const auto& name : names) {
        EXPECT_TRUE(ui::AssetCatalog::shared().hasImage(name)) << name;
        EXPECT_EQ(ui::AssetCatalog::shared().imageFile(name), images / (name + ".png"));
    }
}

} // namespace
} // namespace vx
