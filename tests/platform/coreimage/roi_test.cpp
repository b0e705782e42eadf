// Regions of interest: every recipe rendered over assorted regions, in small tiles, must equal
// the same region cut from one full render. A wrong region of interest shows up as a pixel that
// differs, and the test names the first one.
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"
#include "tests/platform/coreimage/image_fixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace vx::testing;
using cg::CGAffineTransform;
using ci::CIImage;
namespace filters = ci::filters;

// Opaque 61 × 47 test picture. The first three components follow the column and row through
// different formulas that wrap at 256, so a sample taken from a wrong place rarely has the right
// value: one column to the right moves the first component by 29 modulo 256.
CIImage photo() {
    return CIImage(makeBitmap(61, 47, [](std::size_t x, std::size_t row) {
        return Pixel8{std::uint8_t((x * 29 + row * 7) & 255), std::uint8_t((x * x + row * 3) & 255),
                      std::uint8_t((row * row * 5 + x) & 255), 255};
    }));
}

// A soft disc around column 30, row 20: full inside radius 10, falling in a straight line to zero
// at 14. At distance 12 the value is 255 × 2 / 4, cut to 127. All four components carry it, so
// colour never exceeds alpha.
CIImage mask() {
    return CIImage(makeBitmap(61, 47, [](std::size_t x, std::size_t row) {
        const double dx = x - 30.0, dy = row - 20.0;
        const double d = std::sqrt(dx * dx + dy * dy);
        const std::uint8_t a = d < 10 ? 255 : d < 14 ? std::uint8_t(255 * (14 - d) / 4) : 0;
        return Pixel8{a, a, a, a};
    }));
}

struct Recipe {
    const char* name;
    CIImage image;
    // Zero asks for equal floats; recipes whose arithmetic may round differently from one tile to
    // another set 1e-6.
    double tolerance = 0;
};

std::vector<Recipe> recipes() {
    const CIImage p = photo(), m = mask();
    // Down to 13 × 11 and back up to 61 × 47, so the result lies over the photo and the mask
    // again.
    const CIImage small = p.transformed(CGAffineTransform::scale(13.0 / 61, 11.0 / 47));
    const CIImage result = small.transformed(CGAffineTransform::scale(61.0 / 13, 47.0 / 11));
    // Large enough that a reduction renders its input in several bands per tile.
    const CIImage large(makeBitmap(2000, 1000, [](std::size_t x, std::size_t row) {
        // 1999 / 8 and 999 / 4 both give 249, so the two ramps never wrap, while the xor changes
        // at every pixel.
        return Pixel8{std::uint8_t(x / 8), std::uint8_t(row / 4), std::uint8_t((x ^ row) & 255),
                      255};
    }));
    auto edges = *filters::edges(m, 1.0);
    auto band = filters::morphologyMaximum(edges, 4.5)->composited(edges);
    // The flip maps y to 47 - y, which puts the picture back on rows 0 to 47. The clamped images
    // are cropped again because clamping leaves them without bounds. The edge band chains scaling,
    // edges, morphology and compositing, so one requested region has to be carried back through
    // all of them.
    return {
        {"bitmap", p},
        {"whole-pixel move", p.transformed(CGAffineTransform::translation(7, -5))},
        {"fractional move", p.transformed(CGAffineTransform::translation(0.3, 0.7)), 1e-6},
        {"enlarge", p.transformed(CGAffineTransform::scale(2.7, 1.9)), 1e-6},
        {"reduce", small, 1e-6},
        {"strong reduction", large.transformed(CGAffineTransform::scale(1.0 / 40, 1.0 / 40)), 1e-6},
        {"flip", p.transformed(CGAffineTransform::scale(1, -1).concatenating(
                     CGAffineTransform::translation(0, 47)))},
        {"rotate", p.transformed(CGAffineTransform::rotation(0.4)), 1e-6},
        {"orientation 6", p.oriented(6)},
        {"crop", p.cropped({5.5, 3.2, 30, 20})},
        {"clamp", p.cropped({10, 10, 20, 15}).clampedToExtent().cropped({-20, -20, 100, 100})},
        {"edges", *filters::edges(p, 1.0), 1e-6},
        {"maximum", *filters::morphologyMaximum(p, 3.84)},
        {"minimum", filters::morphologyMinimum(p.clampedToExtent(), 2.5)->cropped(p.extent())},
        {"box blur", *filters::boxBlur(p, 4), 1e-6},
        {"source in", *filters::sourceInCompositing(p, m)},
        {"source out", *filters::sourceOutCompositing(p, m)},
        {"multiply", *filters::multiplyCompositing(p, m), 1e-6},
        {"blend with mask",
         *filters::blendWithAlphaMask(p, m, m.transformed(CGAffineTransform::translation(3, 2))),
         1e-6},
        {"colour matrix", *filters::colorMatrix(p, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1},
                                                {0, 0, 0, 0}, {0, 0, 0, 1})},
        {"edge band", filters::sourceInCompositing(result, band)->composited(p), 1e-6},
        {"area average", *filters::areaAverage(p, {3, 4, 40, 30}), 1e-6},
    };
}

// The first pixel where the region's render differs from the full render, or an empty string.
std::string firstDifference(const FloatRender& region, const FloatRender& full, double tolerance) {
    for (std::size_t y = 0; y < region.height(); ++y)
        for (std::size_t x = 0; x < region.width(); ++x) {
            // Turns a buffer index into image coordinates: in the region starting at x -3, index 0
            // is pixel -3. Both renders are then asked for the same pixel, so the region has to
            // lie inside the full render.
            const long ax = static_cast<long>(region.rect.minX()) + static_cast<long>(x);
            const long ay = static_cast<long>(region.rect.minY()) + static_cast<long>(y);
            const PixelF& a = region.at(ax, ay);
            const PixelF& b = full.at(ax, ay);
            for (int c = 0; c < 4; ++c) {
                if (std::abs(a[c] - b[c]) > tolerance) {
                    std::ostringstream out;
                    out << "pixel (" << ax << ", " << ay << ") component " << c << ": region "
                        << a[c] << ", full render " << b[c];
                    return out.str();
                }
            }
        }
    return "";
}

TEST(RegionOfInterestTest, RegionsEqualCropsOfTheFullRender) {
    // Spans x -25 to 105 and y -25 to 85, which contains every region below; firstDifference reads
    // it at their coordinates.
    const cg::CGRect full{-25, -25, 130, 110};
    // Includes the exact bitmap, single pixels, the last column, a strip wider than the picture
    // and a corner wholly outside the bitmap's bounds.
    const cg::CGRect regions[] = {
        {0, 0, 61, 47}, {13, 9, 17, 11}, {-25, -25, 20, 20}, {55, 40, 30, 30},
        {30, 20, 1, 1}, {-3, 18, 70, 3}, {3, 4, 1, 1},       {60, 0, 1, 47},
    };
    const ci::CIContext wholeContext; // default tiles
    const ci::CIContext tiledContext(
        {cg::CGColorSpace::sRGB(), 16}); // small tiles cross everything
    for (const Recipe& recipe : recipes()) {
        // Rendered once per recipe and compared with all the regions. A render that fails ends the
        // test, whereas a differing pixel is reported and the loop goes on.
        auto whole = renderFloats(recipe.image, full, wholeContext);
        ASSERT_TRUE(whole) << recipe.name;
        for (const cg::CGRect& region : regions) {
            auto part = renderFloats(recipe.image, region, tiledContext);
            ASSERT_TRUE(part) << recipe.name;
            const std::string difference = firstDifference(*part, *whole, recipe.tolerance);
            EXPECT_EQ(difference, "") << recipe.name << " over region " << region;
        }
    }
}

} // namespace
