// A person's widened mask made straight at the photo's size: the same alpha, byte for byte, as
// the image layer's recipe it replaces (the bitmap scaled to the photo, then grown by the band),
// enlarged and reduced, with bands of every size, at the photo's edges and with nobody in it.
#include "pipeline/segmentation/mask_reach.h"
#include "pipeline/segmentation/widened_mask.h"
#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_context.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Renders the width × height rectangle at the origin and keeps the fourth byte of each pixel, row
// by row. A failed render gives an empty vector, which the size assertion in the test turns into a
// failure.
std::vector<std::uint8_t> alphaOf(const ci::CIImage& image, int width, int height) {
    const auto rendered =
        ci::CIContext().createCGImage(image, {0, 0, double(width), double(height)});
    std::vector<std::uint8_t> alpha;
    if (!rendered)
        return alpha;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            alpha.push_back(rendered->row(std::size_t(y))[x * 4 + 3]);
    return alpha;
}

// The recipe: the covered pixels as an opaque white bitmap, scaled to the photo and grown.
std::vector<std::uint8_t> recipeAlpha(const std::vector<std::uint8_t>& inside, int width,
                                      int height, int photoWidth, int photoHeight, double radius) {
    // Starting from zeros leaves uncovered pixels fully transparent. Covered ones get 255 in all
    // four bytes, so the result does not depend on where the alpha byte sits in a pixel.
    std::vector<std::uint8_t> pixels(inside.size() * 4, 0);
    for (std::size_t i = 0; i < inside.size(); ++i)
        if (inside[i])
            std::fill_n(&pixels[i * 4], 4, std::uint8_t(255));
    const auto bitmap = cg::CGImage::create(std::size_t(width), std::size_t(height), 8, 32,
                                            std::size_t(width) * 4, cg::CGColorSpace::deviceRGB(),
                                            {cg::CGImageAlphaInfo::premultipliedFirst}, pixels);
    // Each axis has its own factor: 64 × 48 to 403 × 302 gives about 6.30 across and 6.29 down.
    // The casts matter, as integer division would make both 6.
    const ci::CIImage scaled = ci::CIImage(*bitmap).transformed(
        cg::CGAffineTransform::scale(double(photoWidth) / width, double(photoHeight) / height));
    // Growing comes after scaling, so the radius counts photo pixels, not mask pixels.
    const ci::CIImage grown = vx::grownByBand(scaled, radius);
    return alphaOf(grown, photoWidth, photoHeight);
}

// A few random blobs and a thin line: edges at every angle and a part one pixel wide.
std::vector<std::uint8_t> blobs(int width, int height, unsigned seed) {
    // The distributions may give other blobs with another standard library. That does no harm,
    // because the expected alpha is worked out from the same mask.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> inside(std::size_t(width) * std::size_t(height), 0);
    for (int k = 0; k < 3; ++k) {
        const double cx = std::uniform_real_distribution<double>(0, width)(random);
        const double cy = std::uniform_real_distribution<double>(0, height)(random);
        // The upper bound must stay at or above 1, so the shorter side needs at least 4 pixels; 23
        // gives 6.9.
        const double r =
            std::uniform_real_distribution<double>(1, 0.3 * std::min(width, height))(random);
        // Stretching the vertical distance by 1.3 makes each blob an ellipse wider than it is
        // tall. Blobs may overlap or be cut off by the border.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (std::hypot(x - cx, (y - cy) * 1.3) < r)
                    inside[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 1;
    }
    // The line runs from the left edge to the right one, so the mask is never empty and growth at
    // both sides is exercised.
    for (int x = 0; x < width; ++x)
        inside[std::size_t(height / 3) * std::size_t(width) + std::size_t(x)] = 1;
    return inside;
}

struct Case {
    std::string name;
    int width, height, photoWidth, photoHeight;
    double radius;
    int fill; // 0: blobs, 1: every pixel, 2: nobody, 3: one pixel in a corner
};

std::vector<std::uint8_t> insideOf(const Case& c) {
    std::vector<std::uint8_t> inside(std::size_t(c.width) * std::size_t(c.height), 0);
    // The seed depends only on the case's sizes: 64 and 403 give 64 * 31 + 403 = 2387.
    if (c.fill == 0)
        return blobs(c.width, c.height, unsigned(c.width * 31 + c.photoWidth));
    if (c.fill == 1)
        std::fill(inside.begin(), inside.end(), 1);
    // This is the first pixel of the last row, index 240 of 256 for a 16 × 16 mask. Fill 2 matches
    // no branch and keeps the zeros.
    if (c.fill == 3)
        inside[std::size_t(c.width) * std::size_t(c.height - 1)] = 1;
    return inside;
}

TEST(WidenedMaskTest, GivesTheRecipesAlphaByteForByte) {
    const Case cases[] = {
        {"enlarged a phone photo's way", 64, 48, 403, 302, 2.9, 0},
        {"enlarged unevenly", 37, 23, 250, 199, 4.0, 0},
        {"the same size", 80, 60, 80, 60, 3.0, 0},
        {"reduced", 96, 96, 70, 41, 3.0, 0},
        {"no band", 40, 30, 120, 90, 0.0, 0},
        {"a band under a pixel", 40, 30, 120, 90, 0.6, 0},
        {"a wide band", 50, 40, 200, 160, 17.5, 0},
        {"everything covered", 20, 15, 90, 70, 5.0, 1},
        {"nobody", 20, 15, 90, 70, 5.0, 2},
        {"one pixel in a corner", 16, 16, 100, 100, 6.0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> inside = insideOf(c);
        const std::vector<std::uint8_t> expected =
            recipeAlpha(inside, c.width, c.height, c.photoWidth, c.photoHeight, c.radius);
        // Without this check, two empty results would compare as equal. A failure here ends the
        // whole test, so later cases do not run.
        ASSERT_EQ(expected.size(), std::size_t(c.photoWidth) * std::size_t(c.photoHeight));
        EXPECT_EQ(
            vx::widenedAlpha(inside, c.width, c.height, c.photoWidth, c.photoHeight, c.radius),
            expected);
        // The image is rendered by the same helper as the recipe, so its placement and row order
        // are compared as well as its values.
        const auto image =
            vx::widenedMaskImage(inside, c.width, c.height, c.photoWidth, c.photoHeight, c.radius);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->extent(), cg::CGRect(0, 0, c.photoWidth, c.photoHeight));
        EXPECT_EQ(alphaOf(*image, c.photoWidth, c.photoHeight), expected);
    }
}

TEST(WidenedMaskTest, RefusesSidesBelowOneAndAMaskOfAnotherSize) {
    // Twelve entries fit 4 × 3, so the first two calls can be refused only for their photo side,
    // while 5 × 3 and 4 × 4 ask for 15 and 16.
    const std::vector<std::uint8_t> inside(12, 1);
    EXPECT_TRUE(vx::widenedAlpha(inside, 4, 3, 0, 10, 3).empty());
    EXPECT_TRUE(vx::widenedAlpha(inside, 4, 3, 10, -1, 3).empty());
    EXPECT_TRUE(vx::widenedAlpha(inside, 5, 3, 10, 10, 3).empty());
    EXPECT_TRUE(vx::widenedAlpha(inside, 0, 3, 10, 10, 3).empty());
    EXPECT_FALSE(vx::widenedMaskImage(inside, 4, 4, 10, 10, 3));
    EXPECT_FALSE(vx::widenedMaskImage(inside, 4, 3, 10, 0, 3));
}

} // namespace
