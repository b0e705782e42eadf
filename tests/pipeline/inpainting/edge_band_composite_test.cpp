/*
 * Checks the erase composite by rendering it and comparing bytes. A solid red result over a noisy
 * photo shows where the band ends and whether the photo beyond it is left untouched. A second test
 * makes filters fail by name and looks for the fallback image in place of the banded result. Image
 * coordinates count y from the bottom and bitmap rows from the top, so lookups flip y.
 */
#include "pipeline/inpainting/edge_band_composite.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/failure_injection.h"
#include "tests/platform/coreimage/image_fixtures.h"

#include <gtest/gtest.h>

namespace {

using vx::testing::makeBoxMask;
using vx::testing::makeSolidImage;
using vx::testing::Pixel8;

// Deterministic noise, so that any resampling of the photo shows in its bytes.
cg::CGImage noisePhoto(std::size_t width, std::size_t height) {
    return vx::testing::makeBitmap(width, height, [](std::size_t x, std::size_t row) {
        // Truncating to 32 bits before taking the three low bytes keeps the values the same
        // whatever the width of size_t.
        const std::uint32_t h = static_cast<std::uint32_t>(x * 73856093u ^ row * 19349663u);
        return Pixel8{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                      static_cast<std::uint8_t>(h >> 16), 255};
    });
}

cg::CGImage render(const ci::CIImage& image, const cg::CGRect& rect) {
    auto bitmap = ci::CIContext().createCGImage(image, rect);
    EXPECT_TRUE(bitmap.has_value());
    return *bitmap;
}

constexpr Pixel8 red{255, 0, 0, 255};

TEST(EdgeBandComposite, TakesTheResultWithinTheBandAndThePhotoBytesElsewhere) {
    // The band is the mask grown by 1 % of its smaller side: 3 pixels at 400 × 300, 8 at 1000 ×
    // 800.
    const struct { std::size_t width, height, radius; } cases[] = {{400, 300, 3}, {1000, 800, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const cg::CGImage photoBitmap = noisePhoto(c.width, c.height);
        const ci::CIImage photo(photoBitmap);
        // At 400 × 300 the box spans columns 100 to 199 and y 75 to 149; the upper bounds are
        // exclusive.
        const std::size_t x0 = c.width / 4, x1 = c.width / 2, y0 = c.height / 4, y1 = c.height / 2;
        const ci::CIImage mask = makeBoxMask(c.width, c.height, x0, y0, x1, y1);
        const ci::CIImage result = makeSolidImage(red, c.width, c.height);

        // The result doubles as the fallback. Were the fallback used, red would cover the whole
        // photo and the comparison outside the ring would fail.
        const ci::CIImage out = vx::compositeWithEdgeBand(result, photo, mask, result);
        EXPECT_EQ(out.extent(), photo.extent());
        const cg::CGImage bitmap = render(out, photo.extent());

        const auto at = [&](std::size_t x, std::size_t y) {
            // Turns an upward y into a bitmap row: at height 300, y 0 is row 299.
            return vx::testing::pixelAt(bitmap, x, c.height - 1 - y);
        };
        const std::size_t midY = (y0 + y1) / 2;
        EXPECT_EQ(at((x0 + x1) / 2, midY), red) << "inside the mask";
        // One pixel short of the band's rim: at radius 3 this is column 199 + 2 = 201, outside the
        // mask but still covered.
        EXPECT_EQ(at(x1 - 1 + (c.radius - 1), midY), red) << "inside the ring";

        // Everything clear of the ring is the photo's own bytes.
        const std::size_t margin = c.radius + 2;
        std::size_t differing = 0;
        for (std::size_t y = 0; y < c.height; ++y)
            for (std::size_t x = 0; x < c.width; ++x) {
                // Skips the band plus two pixels of slack, columns 95 to 204 in the first case.
                // The margin is added to x and y rather than subtracted from the bounds, so the
                // unsigned values cannot wrap.
                const bool nearMask =
                    x + margin >= x0 && x < x1 + margin && y + margin >= y0 && y < y1 + margin;
                if (nearMask)
                    continue;
                if (at(x, y) != vx::testing::pixelAt(photoBitmap, x, c.height - 1 - y)) {
                    // Reports the first mismatch alone, since a shifted photo would otherwise log
                    // thousands; the total is checked after the loop.
                    if (differing++ == 0)
                        ADD_FAILURE() << "first differing pixel (" << x << ", " << y
                                      << "): " << vx::testing::describe(at(x, y));
                }
            }
        EXPECT_EQ(differing, 0u);
    }
}

TEST(EdgeBandComposite, UsesTheFallbackWhenTheBandCannotBeMade) {
    const std::size_t w = 40, h = 30;
    const ci::CIImage photo = makeSolidImage({0, 0, 255, 255}, w, h);
    const ci::CIImage mask = makeBoxMask(w, h, 10, 10, 20, 20);
    const ci::CIImage result = makeSolidImage(red, w, h);
    // Small enough to leave most of the photo bare, so the pixels checked below tell fallback,
    // photo and result apart by colour.
    const ci::CIImage fallback = makeSolidImage({0, 255, 0, 255}, 5, 5); // at the origin

    for (const char* failing : {"CISourceInCompositing", "CIEdges", "CIMorphologyMaximum"}) {
        SCOPED_TRACE(failing);
        ci::CIImage out;
        {
            // The guard's block closes before rendering, so the injected failure covers just the
            // composite call.
            ci::testing::ScopedFailure failure(failing);
            out = vx::compositeWithEdgeBand(result, photo, mask, fallback);
        }
        const cg::CGImage bitmap = render(out, photo.extent());
        EXPECT_EQ(vx::testing::pixelAt(bitmap, 2, h - 1 - 2), (Pixel8{0, 255, 0, 255}));
        // This point lies inside the mask but beyond the 5 × 5 fallback: blue means that the photo
        // shows through and no red result was used.
        EXPECT_EQ(vx::testing::pixelAt(bitmap, 15, h - 1 - 15), (Pixel8{0, 0, 255, 255}))
            << "the fallback alone stands in for the banded result";
    }
}

} // namespace
