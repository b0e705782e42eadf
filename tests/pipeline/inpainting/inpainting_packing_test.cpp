/*
 * Exercises the steps on either side of an on-device model run: choosing a working size, packing a
 * photo and its mask into float arrays, and blending the model's bytes back into the photo. The
 * first tests call the size and packing helpers directly, and the later ones go through
 * prepareInpaintingTensors, whose tensors must show the same sizes and layout. Failures are
 * provoked through scoped injection points. The packing helpers answer them with an empty result,
 * while the prepare and finish calls throw a GeneralError with a fixed message.
 */
#include "pipeline/inpainting/inpainter.h"
#include "pipeline/inpainting/inpainting_packing.h"
#include "platform/coreimage/failure_injection.h"
#include "services/general_error.h"
#include "tests/pipeline/inpainting/device_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vx {
namespace {

// The expected sides follow from scaling by the square root of budget over area, then flooring
// each side to a multiple of 8. With a budget of 750 x 750 = 562,500 pixels, 1920 x 1080 scales by
// about 0.5208 to 1000 x 562.5 and ends at 1000 x 560. 640 x 427 already fits, so only the
// flooring acts on it, and 7 x 7 floors to nothing.
TEST(OnDeviceWorkingSize, IsWithinTheBudgetWithSidesOfMultiplesOf8) {
    const struct {
        double width, height, expectedWidth, expectedHeight;
    } cases[] = {
        {4032, 3024, 864, 648},  {750, 750, 744, 744}, // exactly the budget, still floored
        {1920, 1080, 1000, 560}, {3024, 4032, 648, 864}, {640, 427, 640, 424},
        {100, 100, 96, 96},      {7, 7, 0, 0},
    };
    for (const auto& c : cases) {
        const auto [width, height] = onDeviceWorkingSize(c.width, c.height);
        EXPECT_EQ(width, c.expectedWidth) << c.width << " x " << c.height;
        EXPECT_EQ(height, c.expectedHeight) << c.width << " x " << c.height;
        EXPECT_LE(width * height, kOnDevicePixelBudget);
    }
    // 15.9 goes down to 8 although 16 is nearer, and an exact multiple stays as it is.
    EXPECT_EQ(floorToMultipleOf8(15.9, 16), std::make_pair(8.0, 16.0));
}

TEST(Packing, PlanesRunRowByRowFromTheTopAndAnyCoverageIsMasked) {
    // 3 × 2 pixels, top row first; alphas 0, 1, 2, 128, 255, 0.
    testing::Bitmap bitmap{3, 2, std::vector<std::uint8_t>(3 * 2 * 4)};
    const std::uint8_t alphas[] = {0, 1, 2, 128, 255, 0};
    for (int i = 0; i < 6; ++i) {
        std::uint8_t* p = &bitmap.rgba[std::size_t(i) * 4];
        p[3] = alphas[i];
        // The clamp matters for the faint pixels: at i = 2 the alpha is 2, so 20, 22 and 42 all
        // become 2.
        p[0] = std::min<int>(10 * i, alphas[i]); // premultiplied: colour ≤ alpha
        p[1] = std::min<int>(20 + i, alphas[i]);
        p[2] = std::min<int>(40 + i, alphas[i]);
    }
    // 8 bits per component, 32 per pixel and 12 bytes per row, which is 3 pixels of 4 bytes with
    // no padding.
    auto image = cg::CGImage::create(3, 2, 8, 32, 12, cg::CGColorSpace::deviceRGB(),
                                     {cg::CGImageAlphaInfo::premultipliedLast}, bitmap.rgba);
    ASSERT_TRUE(image);
    auto planes = planarRGBFloats(*image);
    auto mask = maskFloats(*image);
    ASSERT_TRUE(planes && mask);
    ASSERT_EQ(planes->size(), 18u);
    ASSERT_EQ(mask->size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t* p = &bitmap.rgba[std::size_t(i) * 4];
        // With 6 pixels, red fills elements 0 to 5, green 6 to 11 and blue 12 to 17, so the green
        // of pixel 4 is element 10. The stored bytes are only divided by 255; the premultiplied
        // alpha is not divided out.
        EXPECT_FLOAT_EQ((*planes)[i], p[0] / 255.0f) << i;
        EXPECT_FLOAT_EQ((*planes)[6 + i], p[1] / 255.0f) << i;
        EXPECT_FLOAT_EQ((*planes)[12 + i], p[2] / 255.0f) << i;
        // The mask is binary: alpha 1 gives a full 1.0, not 1/255.
        EXPECT_EQ((*mask)[i], alphas[i] != 0 ? 1.0f : 0.0f) << i;
    }

    // The injected failure lasts until the end of the scope, so it has to come after the
    // conversions that must succeed.
    ci::testing::ScopedFailure noContexts(ci::testing::kBitmapContextFailure);
    EXPECT_FALSE(planarRGBFloats(*image));
    EXPECT_FALSE(maskFloats(*image));
}

TEST(PrepareInpaintingTensors, ReducesAPhotoToItsWorkingSize) {
    const struct {
        double width, height;
        int expectedWidth, expectedHeight;
    } cases[] = {{4032, 3024, 864, 648}, {750, 750, 744, 744}, {1920, 1080, 1000, 560}};
    for (const auto& c : cases) {
        const cg::CGRect extent{0, 0, c.width, c.height};
        const ci::CIImage photo =
            ci::CIImage::constantColor(ci::CIColor(0.2, 0.4, 0.6)).cropped(extent);
        // Alpha 1 of 255 everywhere: faint coverage still counts.
        const ci::CIImage mask =
            ci::CIImage::constantColor(ci::CIColor(0, 0, 0, 1.0 / 255)).cropped(extent);
        const InpaintingTensors tensors = prepareInpaintingTensors(photo, mask);
        EXPECT_EQ(tensors.width, c.expectedWidth);
        EXPECT_EQ(tensors.height, c.expectedHeight);
        const std::size_t count = std::size_t(c.expectedWidth) * c.expectedHeight;
        ASSERT_EQ(tensors.image.size(), 3 * count);
        ASSERT_EQ(tensors.mask.size(), count);
        // Every element must be exactly 1, which fails if scaling down loses the faint alpha
        // anywhere, edges included.
        EXPECT_EQ(std::count(tensors.mask.begin(), tensors.mask.end(), 1.0f), long(count))
            << c.width << " x " << c.height;
        // Each of the three reads is offset by count / 2 into its own plane, so a plane out of
        // order shows up as the wrong colour.
        EXPECT_NEAR(tensors.image[count / 2], 0.2, 0.01);
        EXPECT_NEAR(tensors.image[count + count / 2], 0.4, 0.01);
        EXPECT_NEAR(tensors.image[2 * count + count / 2], 0.6, 0.01);
    }
}

TEST(PrepareInpaintingTensors, TheMaskKeepsItsPlaceFromTheTopLeft) {
    // A 1600 × 1200 photo (reduced to 864 × 648) masked in its top-left quarter only.
    const testing::Bitmap maskBitmap = testing::makeEllipseMask(1600, 1200, 200, 150, 150, 100);
    const ci::CIImage photo = testing::imageOf(testing::makePhotoBitmap(1600, 1200));
    const InpaintingTensors tensors = prepareInpaintingTensors(photo, testing::imageOf(maskBitmap));
    ASSERT_EQ(tensors.width, 864);
    ASSERT_EQ(tensors.height, 648);
    auto maskAt = [&](int x, int y) { return tensors.mask[std::size_t(y) * 864 + x]; };
    EXPECT_EQ(maskAt(108, 81), 1.0f); // the ellipse's centre scaled by 0.54
    // 756 is 864 - 108 and 567 is 648 - 81, so this is the centre mirrored both ways, and the next
    // point is the centre mirrored from top to bottom only.
    EXPECT_EQ(maskAt(756, 567), 0.0f);
    EXPECT_EQ(maskAt(108, 567), 0.0f); // bottom left: a flipped mask would be here
}

TEST(PrepareInpaintingTensors, RenderAndBufferFailuresHaveTheirMessages) {
    const ci::CIImage photo = testing::imageOf(testing::makePhotoBitmap(64, 48));
    const ci::CIImage mask = testing::imageOf(testing::makeEllipseMask(64, 48, 32, 24, 10, 10));
    const struct {
        std::string_view point;
        const char* message;
    } cases[] = {{ci::testing::kRenderFailure, "Could not convert CIImage to CGImage"},
                 {ci::testing::kBitmapContextFailure, "Could not create buffers"}};
    for (const auto& c : cases) {
        // Declared inside the loop so that each failure is lifted before the next case and before
        // the tiny photo below.
        ci::testing::ScopedFailure failure(c.point);
        try {
            (void)prepareInpaintingTensors(photo, mask);
            ADD_FAILURE() << c.point << " did not fail";
        } catch (const GeneralError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // A photo too small for the working size has nothing to render.
    const ci::CIImage tiny = testing::imageOf(testing::makePhotoBitmap(7, 7));
    try {
        (void)prepareInpaintingTensors(tiny, tiny);
        ADD_FAILURE() << "a 7 x 7 photo was packed";
    } catch (const GeneralError& error) {
        EXPECT_EQ(error.message(), "Could not convert CIImage to CGImage");
    }
}

TEST(FinishInpainting, TheResultComesInOnlyThroughTheMasksBand) {
    const int width = 320, height = 240;
    const testing::Bitmap photoBitmap = testing::makePhotoBitmap(width, height);
    const ci::CIImage photo = testing::imageOf(photoBitmap);
    const ci::CIImage mask =
        testing::imageOf(testing::makeEllipseMask(width, height, 160, 120, 40, 30));
    // The model's bytes at a quarter size, all one colour.
    std::vector<std::uint8_t> bytes(std::size_t(80) * 60 * 3);
    // The model's result is interleaved, three bytes to a pixel, unlike the planar tensors it is
    // given.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        bytes[i] = 250;
        bytes[i + 1] = 10;
        bytes[i + 2] = 20;
    }
    const testing::Bitmap out = testing::render(finishInpainting(bytes, 80, 60, photo, mask));
    ASSERT_EQ(out.width, width);
    ASSERT_EQ(out.height, height);
    const std::uint8_t* centre = out.at(160, 120);
    EXPECT_NEAR(centre[0], 250, 2);
    EXPECT_NEAR(centre[1], 10, 2);
    EXPECT_NEAR(centre[2], 20, 2);
    // Far from the band every pixel is the photo's own.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Measured from the pixel's centre in units of the radii, so 1 is the ellipse's edge.
            // The cutoff of 2.5 is about 1.58 radii, or 63 pixels across and 47 down, which leaves
            // the blended transition unchecked.
            const double dx = (x + 0.5 - 160) / 40, dy = (y + 0.5 - 120) / 30;
            if (dx * dx + dy * dy < 2.5)
                continue;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(out.at(x, y)[c], photoBitmap.at(x, y)[c]) << x << "," << y;
        }

    try {
        (void)finishInpainting({}, 0, 0, photo, mask);
        ADD_FAILURE() << "an empty result became an image";
    } catch (const GeneralError& error) {
        EXPECT_EQ(error.message(), "Could not convert to image");
    }
}

} // namespace
} // namespace vx
