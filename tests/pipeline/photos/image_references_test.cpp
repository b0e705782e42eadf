// Images held by screens: the in-memory reference's PNG bytes and image, and the view image made
// from a bitmap.
#include "pipeline/photos/image_references.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/failure_injection.h"
#include "services/general_error.h"
#include "tests/pipeline/photos/photos_fixtures.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vx {
namespace {

// Checks two holders of a picture by asking each for what a screen would take from it, then
// comparing formats, sizes and messages rather than pixels. The Core Image holder answers with
// tasks, so the tests block on them with syncWait; the Core Graphics one answers directly. Each
// test builds its own 6 by 4 image.
TEST(CoreImageReferenceTest, GivesPNGBytesAndTheImageItself) {
    const ci::CIImage image = testing::twoColourImage(6, 4, {1, 0, 0, 1}, {0, 1, 0, 1});
    CoreImageReference reference(image);

    const ci::Bytes data = concurrency::syncWait(reference.loadData());
    ASSERT_GE(data.size(), 8u);
    // These are the eight signature bytes that open a PNG; the size assertion above must come
    // first, or memcmp could read past the end.
    EXPECT_EQ(0, std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8));
    const auto decoded = ci::CIImage::fromData(data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->extent(), cg::CGRect(0, 0, 6, 4));

    const ci::CIImage same = concurrency::syncWait(reference.loadImage());
    EXPECT_EQ(same.extent(), image.extent());
}

TEST(CoreImageReferenceTest, DataFailsWithThePNGHelpersMessageWhileTheImageStillLoads) {
    testing::RecordingAnalyticsClients clients;
    CoreImageReference reference(testing::twoColourImage(6, 4, {1, 0, 0, 1}, {0, 1, 0, 1}));
    // In force until the test ends, so the image load at the bottom runs under it too and shows
    // that loading the image needs no PNG encoding.
    ci::testing::ScopedFailure failure(ci::testing::kPNGEncoderFailure);
    EXPECT_EQ(testing::thrownMessage([&] { concurrency::syncWait(reference.loadData()); }),
              "Failed to create PNG data from CIImage");
    EXPECT_EQ(testing::reportedErrors(clients),
              std::vector<std::string>{"Failed to create PNG data from CIImage"});
    EXPECT_EQ(concurrency::syncWait(reference.loadImage()).extent(), cg::CGRect(0, 0, 6, 4));
}

TEST(CoreGraphicsViewImageReferenceTest, MakesAnUprightViewImageAtScaleOneWithAnEmptyLabel) {
    const auto bitmap = ci::CIContext().createCGImage(
        testing::twoColourImage(6, 4, {1, 0, 0, 1}, {0, 1, 0, 1}), cg::CGRect(0, 0, 6, 4));
    ASSERT_TRUE(bitmap);
    const CoreGraphicsViewImageReference reference(*bitmap);
    const ui::Image view = reference.makeImage();
    const ui::ImageData& data = view.data();
    EXPECT_EQ(data.source, ui::ImageData::Source::bitmap);
    EXPECT_EQ(data.scale, 1.0);
    EXPECT_EQ(data.orientation, ui::ImageOrientation::up);
    // An assertion, because the next line dereferences the optional: a label must be present and
    // its text empty.
    ASSERT_TRUE(data.label);
    EXPECT_EQ(*data.label, ui::TextContent::verbatim(""));
    // static_cast checks nothing at run time; it relies on the source being a bitmap, as expected
    // above.
    const auto* held = static_cast<const cg::CGImage*>(data.bitmap.get());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->width(), 6u);
    EXPECT_EQ(held->height(), 4u);
}

} // namespace
} // namespace vx
