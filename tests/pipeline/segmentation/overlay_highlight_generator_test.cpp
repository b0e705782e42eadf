// Mask highlights: sizes, the binarising threshold, the fill and the border band against a plain
// loop, the filter fallbacks, failures, cancellation and the shared values.
#include "pipeline/segmentation/overlay_highlight_generator.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_filter.h"
#include "platform/coreimage/failure_injection.h"
#include "services/general_error.h"
#include "tests/platform/coreimage/image_fixtures.h"
#include "tests/support/recording_analytics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vx::testing;
using ci::CIImage;
using vx::RenderedOverlayHighlight;

// The same components the last test expects of vx::highlightCGColour(), written out here so that
// the pixel tests do not take their expected colour from the code they check.
const cg::CGColor kRed(1, 59.0 / 255, 48.0 / 255);

// Makes a fresh generator for each call, so no result can depend on an earlier one, and blocks
// until the task ends. An exception from the task comes out of this call, which the failure test
// relies on.
RenderedOverlayHighlight generate(const CIImage& mask, double largestSide,
                                  const cg::CGColor& colour = kRed) {
    vx::OverlayHighlightGenerator generator;
    return concurrency::syncWait(generator.generate(mask, colour, largestSide));
}

// What the image layer itself renders for a rectangle of `colour` at `alpha`: the reference the
// highlight's pixels are compared with.
Pixel8 referencePixel(const cg::CGColor& colour, double alpha) {
    // A constant colour has no bounds, so it is cropped to a single pixel to give createCGImage a
    // finite rectangle. Going through the image layer gives the reference the same treatment of
    // alpha and rounding as the highlight.
    const CIImage swatch =
        CIImage::constantColor({colour.red(), colour.green(), colour.blue(), alpha})
            .cropped({0, 0, 1, 1});
    return pixelAt(*ci::CIContext().createCGImage(swatch, swatch.extent()), 0, 0);
}

// Allows each channel to be one level off, for rounding on the way to the bitmap: 140 matches 141,
// but not 142. The byte-for-byte tests use bitmapDifference instead, which allows nothing.
bool near(const Pixel8& a, const Pixel8& b) {
    for (std::size_t i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 1)
            return false;
    return true;
}

// The first pixel of `image` (column, row from the top) that is not `expected(x, row)`, or "".
std::string firstDifference(const cg::CGImage& image,
                            const std::function<Pixel8(std::size_t, std::size_t)>& expected) {
    // Walks the pixels the image has, top row first, and stops at the first mismatch, so a wrong
    // bitmap gives one message instead of thousands. An image without pixels yields "", so callers
    // check the size separately where it matters.
    for (std::size_t row = 0; row < image.height(); ++row)
        for (std::size_t x = 0; x < image.width(); ++x) {
            const Pixel8 want = expected(x, row), got = pixelAt(image, x, row);
            if (!near(got, want)) {
                std::ostringstream out;
                out << "pixel (" << x << ", " << row << ") is " << describe(got) << ", not "
                    << describe(want);
                return out.str();
            }
        }
    return "";
}

using Region = std::function<bool(std::size_t x, std::size_t row)>;

// The band a disc erosion of radius r leaves along the inside of the region's edge, with the
// image's edge pixels repeated outwards (so the image border is not an edge of the region).
bool inRing(const Region& region, std::size_t width, std::size_t height, double r, std::size_t x,
            std::size_t row) {
    // The band lies inside the region, so a pixel outside it can be ruled out before its
    // neighbours are searched.
    if (!region(x, row))
        return false;
    // Cutting off the fraction loses nothing, because offsets are whole pixels: with r = 3.84 an
    // offset of 4 along an axis is already too far, so a reach of 3 is enough.
    const long reach = static_cast<long>(r);
    for (long dy = -reach; dy <= reach; ++dy)
        for (long dx = -reach; dx <= reach; ++dx) {
            // Trims the square of offsets to a disc. With r = 1 the diagonal (1, 1) has squared
            // length 2 and is skipped, leaving the pixel and its four direct neighbours; with r =
            // 2, (2, 0) counts and (2, 1) does not.
            if (double(dx * dx + dy * dy) > r * r)
                continue;
            // Clamping is what repeats the edge pixels: at x = 0 an offset of -1 looks at column 0
            // again. A region that fills the image therefore finds no outside pixel and has no
            // band.
            const long qx = std::clamp<long>(long(x) + dx, 0, long(width) - 1);
            const long qy = std::clamp<long>(long(row) + dy, 0, long(height) - 1);
            // One outside pixel within the disc is enough for an erosion to remove this one, and
            // what the erosion removes is the band.
            if (!region(std::size_t(qx), std::size_t(qy)))
                return true;
        }
    return false;
}

TEST(OverlayHighlightTest, BitmapsHaveTheScaledMaskSizeAndAreNeverEnlarged) {
    // The longer side is brought down to largestSide and the other follows in proportion: 1024 /
    // 4000 = 0.256 turns 3000 into 768, and 150 / 600 = 0.25 turns a width of 300 into 75. A mask
    // whose longer side already fits keeps its size.
    struct Case {
        const char* name;
        cg::CGRect extent;
        double largestSide;
        std::size_t width, height;
    } cases[] = {
        {"scaled down", {0, 0, 4000, 3000}, 1024, 1024, 768},
        {"smaller than the side", {0, 0, 500, 400}, 1024, 500, 400},
        {"portrait", {0, 0, 300, 600}, 150, 75, 150},
        {"away from the origin", {100, 50, 40, 30}, 1024, 40, 30},
        {"exactly the side", {0, 0, 640, 480}, 640, 640, 480},
    };
    for (const Case& c : cases) {
        const CIImage mask = CIImage::constantColor(ci::CIColor::white()).cropped(c.extent);
        const RenderedOverlayHighlight highlight = generate(mask, c.largestSide);
        // Fill and border are separate bitmaps, so each is measured; they must agree for one to
        // lie exactly over the other.
        EXPECT_EQ(highlight.fill.width(), c.width) << c.name;
        EXPECT_EQ(highlight.fill.height(), c.height) << c.name;
        EXPECT_EQ(highlight.border.width(), c.width) << c.name;
        EXPECT_EQ(highlight.border.height(), c.height) << c.name;
    }
}

TEST(OverlayHighlightTest, AScaledMaskKeepsItsRegionWithABandOfTheScaledRadius) {
    // The left half of a 4000 × 3000 mask, shown at 1024 × 768: the region ends near column 512
    // (resampling softens the edge by a pixel) and the band (radius 3.84: three whole pixels)
    // runs along its inside; the image's own edges are no edge of the region.
    const CIImage mask = CIImage::constantColor(ci::CIColor::white())
                             .cropped({0, 0, 2000, 3000})
                             .composited(CIImage::constantColor(ci::CIColor::clear()))
                             .cropped({0, 0, 4000, 3000});
    // The scale is 1024 / 4000 = 0.256, so the white half ends at 2000 × 0.256 = 512 and its last
    // full column is 511. The radius comes from the scaled size: 0.5 % of 768 is 3.84.
    const RenderedOverlayHighlight highlight = generate(mask, 1024);
    // These two stop the test on failure, because the loops below read up to column 1023 and row
    // 767.
    ASSERT_EQ(highlight.fill.width(), 1024u);
    ASSERT_EQ(highlight.fill.height(), 768u);
    const Pixel8 fillColour = referencePixel(kRed, 0.55), borderColour = referencePixel(kRed, 1);
    const Pixel8 clear{0, 0, 0, 0};
    // Top, middle and bottom rows: in the outer two, a band running along the image's own top or
    // bottom edge would show up as border colour far from column 512.
    for (std::size_t row : {0u, 384u, 767u}) {
        std::size_t last = 0; // the region's last column in this row
        for (std::size_t x = 0; x < 1024; ++x)
            if (pixelAt(highlight.fill, x, row)[3] != 0)
                last = x;
        // Resampling may move the softened edge by a column either way. The checks that follow are
        // measured from the column found here, so they hold wherever in this range the edge falls.
        ASSERT_GE(last, 511u) << row;
        ASSERT_LE(last, 513u) << row;
        // Starts at column 0, where the region meets the image's left side and the border must
        // still be clear.
        for (std::size_t x = 0; x <= last; ++x) {
            ASSERT_TRUE(near(pixelAt(highlight.fill, x, row), fillColour)) << x << ", " << row;
            // True for the last three columns of the region: with last = 511, x + 3 > 511 holds
            // for 509, 510 and 511. Everything further in must be clear.
            ASSERT_TRUE(
                near(pixelAt(highlight.border, x, row), x + 3 > last ? borderColour : clear))
                << x << ", " << row;
        }
        // The border must not spill outside the region. The fill needs no such check, since last
        // is by definition the last column where it has any alpha.
        for (std::size_t x = last + 1; x < 1024; ++x)
            ASSERT_TRUE(near(pixelAt(highlight.border, x, row), clear)) << x << ", " << row;
    }
}

// 768 × 0.005 = 3.84 whichever way round the sides are. For a shorter side of 100 the product is
// 0.5, which the lower limit raises to 1, so that small masks still get a visible band.
TEST(OverlayHighlightTest, BorderRadiusIsHalfAPercentOfTheShorterSideAndAtLeastOnePixel) {
    EXPECT_DOUBLE_EQ(vx::overlayHighlightBorderRadius({1024, 768}), 3.84);
    EXPECT_DOUBLE_EQ(vx::overlayHighlightBorderRadius({768, 1024}), 3.84);
    EXPECT_DOUBLE_EQ(vx::overlayHighlightBorderRadius({150, 100}), 1.0);
    EXPECT_DOUBLE_EQ(vx::overlayHighlightBorderRadius({1, 1}), 1.0);
}

TEST(OverlayHighlightTest, FillAndBorderMatchAPlainLoop) {
    // The shapes cover different kinds of edge: a block with straight sides, a disc cut off by the
    // image's left side (centre 20, radius 90), a hole whose rim needs a band as well, and the two
    // extremes in which no band may appear. The 600 × 400 case is large enough for a radius above
    // the minimum, 400 × 0.005 = 2.
    struct Case {
        const char* name;
        std::size_t width, height;
        double radius; // 0.5 % of the shorter side, at least 1
        Region region;
    } cases[] = {
        {"block in the middle", 40, 30, 1.0,
         [](auto x, auto row) { return x >= 8 && x < 30 && row >= 5 && row < 22; }},
        {"disc touching the left edge", 600, 400, 2.0,
         [](auto x, auto row) {
             const double dx = double(x) - 20, dy = double(row) - 200;
             return dx * dx + dy * dy <= 90.0 * 90.0;
         }},
        {"ring with a hole", 50, 50, 1.0,
         [](auto x, auto row) {
             const double dx = double(x) - 25, dy = double(row) - 25;
             const double d = dx * dx + dy * dy;
             return d <= 20.0 * 20.0 && d > 8.0 * 8.0;
         }},
        {"everything (no edge inside the image)", 30, 20, 1.0, [](auto, auto) { return true; }},
        {"nothing", 30, 20, 1.0, [](auto, auto) { return false; }},
    };
    const Pixel8 fillColour = referencePixel(kRed, 0.55), borderColour = referencePixel(kRed, 1);
    const Pixel8 clear{0, 0, 0, 0};
    for (const Case& c : cases) {
        const double radius = c.radius;
        const CIImage mask = makeMask(c.width, c.height, c.region);
        // Runs each shape at the origin and again moved by (100, 50). Both are held to the same
        // expected pixels, because a bitmap starts at the corner of the mask's extent and not at
        // the origin of the coordinate space.
        for (const cg::CGAffineTransform& move :
             {cg::CGAffineTransform::identity(), cg::CGAffineTransform::translation(100, 50)}) {
            // 2000 is larger than every mask here, so nothing is resampled and bitmap pixels
            // correspond one to one to the region function.
            const RenderedOverlayHighlight highlight = generate(mask.transformed(move), 2000);
            // Needed before the comparisons: firstDifference visits the pixels the bitmap has, so
            // one with no columns would pass them.
            ASSERT_EQ(highlight.fill.width(), c.width) << c.name;
            EXPECT_EQ(firstDifference(
                          highlight.fill,
                          [&](auto x, auto row) { return c.region(x, row) ? fillColour : clear; }),
                      "")
                << c.name << ": fill";
            // The expected border is worked out by inRing directly from the region function,
            // without any of the filters, so the two results are reached independently.
            EXPECT_EQ(firstDifference(highlight.border,
                                      [&](auto x, auto row) {
                                          return inRing(c.region, c.width, c.height, radius, x, row)
                                                     ? borderColour
                                                     : clear;
                                      }),
                      "")
                << c.name << ": border";
        }
    }
}

TEST(OverlayHighlightTest, AlphaIsBinarisedAroundTen) {
    // Three wide columns of alpha 9, 10 and 11; the colour of a mask does not matter.
    const std::uint8_t levels[] = {9, 10, 11};
    // Each level fills a stripe 30 pixels wide, chosen by x / 30. Green equals alpha because the
    // bitmap's colours are premultiplied and may not exceed it.
    const CIImage mask(makeBitmap(90, 20, [&](std::size_t x, std::size_t) {
        const std::uint8_t a = levels[x / 30];
        return Pixel8{0, a, 0, a};
    }));
    const RenderedOverlayHighlight highlight = generate(mask, 1000);
    // The threshold is a narrow ramp centred on 10 and not a hard step: 9 gives nothing, 11 gives
    // the full fill, and 10 gives half of it, an alpha of 0.55 × 0.5 = 0.275.
    const Pixel8 expected[] = {
        {0, 0, 0, 0}, referencePixel(kRed, 0.55 * 0.5), referencePixel(kRed, 0.55)};
    for (std::size_t column = 0; column < 3; ++column) {
        // Samples the middle of each stripe, columns 15, 45 and 75, well away from the
        // neighbouring level.
        const Pixel8 got = pixelAt(highlight.fill, column * 30 + 15, 10);
        EXPECT_TRUE(near(got, expected[column]))
            << "alpha " << int(levels[column]) << ": " << describe(got) << " not "
            << describe(expected[column]);
    }
}

// The layers rendered through the highlight's context: what the bitmaps must be, byte for byte.
RenderedOverlayHighlight renderLayers(const CIImage& mask, double largestSide) {
    // Builds the layers directly, without the generator, so that generate() can be compared with a
    // plain render of the same images. The colour is fixed to kRed, which is also the default of
    // generate().
    const vx::OverlayHighlightLayers layers =
        vx::makeOverlayHighlightLayers(mask, kRed, largestSide);
    const ci::CIContext& context = vx::highlightRenderContext();
    // Border first, then fill, as RenderedOverlayHighlight is initialised. Both have the same
    // type, so swapping them would compile and show up only as failing comparisons.
    return {*context.createCGImage(layers.border, layers.border.extent()),
            *context.createCGImage(layers.fill, layers.fill.extent())};
}

// "" when both bitmaps hold the same bytes, else where they first differ.
std::string bitmapDifference(const cg::CGImage& got, const cg::CGImage& want) {
    // Sizes are compared first because the loops below read both bitmaps at coordinates taken from
    // one of them.
    if (got.width() != want.width() || got.height() != want.height())
        return "size " + std::to_string(got.width()) + " x " + std::to_string(got.height()) +
               ", not " + std::to_string(want.width()) + " x " + std::to_string(want.height());
    for (std::size_t row = 0; row < got.height(); ++row)
        for (std::size_t x = 0; x < got.width(); ++x)
            if (pixelAt(got, x, row) != pixelAt(want, x, row))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(row) + ") is " +
                       describe(pixelAt(got, x, row)) + ", not " + describe(pixelAt(want, x, row));
    return "";
}

// Both checks let the test go on, so one failing case reports the fill and the border, and later
// cases still run.
void expectSameHighlight(const RenderedOverlayHighlight& got, const RenderedOverlayHighlight& want,
                         const std::string& name) {
    EXPECT_EQ(bitmapDifference(got.fill, want.fill), "") << name << ": fill";
    EXPECT_EQ(bitmapDifference(got.border, want.border), "") << name << ": border";
}

// The rectangle is in image coordinates, where y grows upwards from the bottom, whereas makeMask
// and pixelAt count rows from the top.
CIImage whiteIn(const cg::CGRect& rect) {
    return CIImage::constantColor(ci::CIColor::white()).cropped(rect);
}

// Soft-edged blobs: alpha falls from opaque to clear over a few pixels at each blob's edge.
CIImage softBlobs(std::size_t width, std::size_t height) {
    return CIImage(makeBitmap(width, height, [&](std::size_t x, std::size_t row) {
        double best = 0;
        // Centres are fractions of the width and height, radii fractions of the shorter side, so
        // the shapes scale with the bitmap. The third blob is centred on the bottom left corner
        // and so runs off two sides.
        for (const auto& [cx, cy, r] :
             {std::array<double, 3>{0.3, 0.4, 0.2}, std::array<double, 3>{0.75, 0.6, 0.15},
              std::array<double, 3>{0.0, 1.0, 0.25}}) {
            const double dx = double(x) - cx * double(width),
                         dy = double(row) - cy * double(height);
            // The distance from the blob's rim, positive inside. Alpha climbs from 0 at the rim to
            // opaque six pixels in: three pixels inside gives 3 / 6 = 0.5, which becomes
            // lround(127.5) = 128. Taking the largest value joins overlapping blobs.
            const double edge = r * double(std::min(width, height)) - std::sqrt(dx * dx + dy * dy);
            best = std::max(best, std::clamp(edge / 6, 0.0, 1.0));
        }
        const auto a = static_cast<std::uint8_t>(std::lround(best * 255));
        // The colour channels are derived from alpha and stay at or below it, as premultiplied
        // pixels require.
        return Pixel8{a, std::uint8_t(a / 2), 0, a};
    }));
}

TEST(OverlayHighlightTest, BitmapsAreByteForByteTheRenderedLayers) {
    // Inputs where a difference of a single level or pixel is most likely: each alpha from 0 to
    // 255 in its own column, soft edges, resampled edges, a mask that is still a chain of filters,
    // an extent that does not fall on whole pixels, and masks hardly larger than the band. In the
    // strokes case the layer with its alpha zeroed adds no paint but widens the extent to 640 ×
    // 480.
    struct Case {
        const char* name;
        CIImage mask;
        double largestSide;
    } cases[] = {
        {"every alpha level, in a colour",
         CIImage(makeBitmap(256, 6,
                            [](std::size_t x, std::size_t) {
                                const auto a = std::uint8_t(x);
                                return Pixel8{0, a, std::uint8_t(a / 3), a};
                            })),
         1000},
        {"soft blobs touching the edges (radius 4)", softBlobs(1200, 800), 2000},
        {"scaled down from 2000 x 1500 (resampled edges)", softBlobs(2000, 1500), 1024},
        {"composited strokes, one rubbed out",
         *ci::filters::sourceOutCompositing(
             whiteIn({20, 30, 200, 40})
                 .composited(whiteIn({100, 0, 30, 300}))
                 .composited(whiteIn({0, 0, 640, 480})
                                 .applyingFilter("CIColorMatrix",
                                                 {{"inputAVector", ci::CIVector(0, 0, 0, 0)}})
                                 .value()),
             whiteIn({110, 40, 10, 10})),
         640},
        {"away from the origin, fractional extent",
         softBlobs(300, 200)
             .transformed(cg::CGAffineTransform::translation(100, 50))
             .cropped({100.3, 50.6, 280.4, 190.2}),
         1000},
        {"one pixel", whiteIn({0, 0, 1, 1}), 10},
        {"two by three", makeMask(2, 3, [](auto x, auto row) { return x == row; }), 10},
    };
    // Exact equality is possible because both sides start from the same mask and size. The
    // tolerance of near() would hide a generator that rounds differently from the renderer.
    for (const Case& c : cases)
        expectSameHighlight(generate(c.mask, c.largestSide), renderLayers(c.mask, c.largestSide),
                            c.name);
}

TEST(OverlayHighlightTest, AnUpdateGivesWhatAWholeGenerationGives) {
    // One generator serves all the updates below, while each previous highlight comes from
    // generate() and so from a different generator: an update has to work from the highlight it is
    // handed.
    vx::OverlayHighlightGenerator generator;
    const CIImage blobs = softBlobs(600, 400);
    const CIImage disc = makeMask(600, 400, [](auto x, auto row) {
        const double dx = double(x) - 300, dy = double(row) - 210;
        return dx * dx + dy * dy <= 40.0 * 40.0;
    });
    struct Case {
        const char* name;
        CIImage before, after;
        // In the mask's own coordinates, y upwards. The disc around column 300, row 210 with
        // radius 40 covers rows 170 to 250, which is y 149 to 230 in a height of 400; {259, 148,
        // 83, 83} encloses it with a pixel to spare. For the moved mask the rectangle moves along,
        // to {289, 168}.
        cg::CGRect changed;
        double largestSide;
        bool repaintsOnly; // false: the whole highlight is made again
    } cases[] = {
        {"paint added in the middle", blobs, disc.composited(blobs), {259, 148, 83, 83}, 600, true},
        {"paint added across the edge",
         blobs,
         whiteIn({560, 0, 40, 120}).composited(blobs),
         {560, 0, 40, 120},
         600,
         true},
        {"paint rubbed out beside a border",
         blobs,
         *ci::filters::sourceOutCompositing(blobs, whiteIn({150, 230, 40, 40})),
         {150, 230, 40, 40},
         600,
         true},
        {"paint added away from the origin",
         blobs.transformed(cg::CGAffineTransform::translation(30, 20)),
         disc.composited(blobs).transformed(cg::CGAffineTransform::translation(30, 20)),
         {289, 168, 83, 83},
         600,
         true},
        {"a scaled mask", blobs, disc.composited(blobs), {259, 148, 83, 83}, 300, false},
        {"a previous highlight of another size",
         blobs.cropped({0, 0, 500, 400}),
         disc.composited(blobs),
         {259, 148, 83, 83},
         600,
         false},
    };
    for (const Case& c : cases) {
        // The starting point is a whole generation of the mask before the change, at the same
        // largest side as the update.
        const RenderedOverlayHighlight previous = generate(c.before, c.largestSide);
        const RenderedOverlayHighlight updated = concurrency::syncWait(
            generator.update(previous, c.changed, c.after, kRed, c.largestSide));
        // Holds for the cases that fall back to a whole generation too: a caller gets the same
        // bytes whichever way the update was made.
        expectSameHighlight(updated, generate(c.after, c.largestSide), c.name);
        if (c.repaintsOnly) {
            // Where the change cannot reach, the bytes are the previous ones.
            EXPECT_EQ(pixelAt(updated.fill, 5, 5), pixelAt(previous.fill, 5, 5)) << c.name;
            // The caller may still be showing the previous highlight, so the update has to write
            // to a bitmap with another owner and leave that one alone.
            EXPECT_NE(updated.fill.owner(), previous.fill.owner()) << c.name << ": a new bitmap";
        }
    }

    // Nothing changed: the previous bitmaps serve as they are.
    const RenderedOverlayHighlight previous = generate(blobs, 600);
    // A null rectangle means that no paint changed. Comparing owners instead of pixels shows that
    // the bitmaps themselves are handed back, not equal copies.
    const RenderedOverlayHighlight same =
        concurrency::syncWait(generator.update(previous, cg::CGRect::null(), blobs, kRed, 600));
    EXPECT_EQ(same.fill.owner(), previous.fill.owner());
    EXPECT_EQ(same.border.owner(), previous.border.owner());
}

TEST(OverlayHighlightTest, UpdatesOneAfterAnotherGiveWhatWholeGenerationsGive) {
    // Each update is made from the one before while older ones are let go, so that their memory
    // is taken again and only what was painted since is copied into it; a branch off the line
    // and a highlight kept alive meanwhile must not be mistaken for an earlier version.
    vx::OverlayHighlightGenerator generator;
    auto disc = [](double cx, double cy, double r) {
        return makeMask(600, 400, [=](auto x, auto row) {
            const double dx = double(x) - cx, dy = double(row) - cy;
            return dx * dx + dy * dy <= r * r;
        });
    };
    // change builds the next mask on top of the one it is given, so the edits pile up from step to
    // step; changed is the rectangle passed to update() along with the result.
    struct Step {
        const char* name;
        std::function<CIImage(const CIImage&)> change;
        cg::CGRect changed;
    } steps[] = {
        {"a disc at the left",
         [&](const CIImage& m) { return disc(100, 300, 30).composited(m); },
         {70, 70, 61, 61}},
        {"a disc at the right",
         [&](const CIImage& m) { return disc(500, 100, 40).composited(m); },
         {460, 260, 81, 81}},
        {"a bar across",
         [&](const CIImage& m) {
             return whiteIn({0, 180, 600, 20}).composited(m);
         },
         {0, 180, 600, 20}},
        {"rubbed out in the middle",
         [&](const CIImage& m) {
             // Source-out keeps the mask where the white rectangle is absent, which is how paint
             // is rubbed out here.
             return *ci::filters::sourceOutCompositing(m, whiteIn({250, 150, 90, 90}));
         },
         {250, 150, 90, 90}},
        {"a disc over the first",
         [&](const CIImage& m) { return disc(110, 290, 45).composited(m); },
         {65, 65, 91, 91}},
        {"a corner",
         [&](const CIImage& m) {
             return whiteIn({560, 0, 40, 40}).composited(m);
         },
         {560, 0, 40, 40}},
        {"rubbed out at the top",
         [&](const CIImage& m) {
             // The top of the picture, since y grows upwards: 350 to 400 corresponds to rows 0 to
             // 49.
             return *ci::filters::sourceOutCompositing(m, whiteIn({0, 350, 600, 50}));
         },
         {0, 350, 600, 50}},
        {"a last disc",
         [&](const CIImage& m) { return disc(300, 200, 20).composited(m); },
         {280, 180, 41, 41}},
    };
    CIImage mask = softBlobs(600, 400);
    RenderedOverlayHighlight shown = generate(mask, 600);
    std::optional<RenderedOverlayHighlight> keptAlive;
    // The addresses of the fill bitmaps, kept for comparison and not read through: the highlight
    // behind an earlier one may be gone by the time the list is examined.
    std::vector<const std::uint8_t*> memories{shown.fill.bytes().data()};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        // The branch and the next step both start from the same shown highlight but paint
        // different things. The branch ends with this block, so its memory may be taken again
        // while holding paint that was never part of the main line.
        if (i == 2) {
            // A branch: made from the shown highlight and let go again.
            const CIImage other = whiteIn({300, 300, 60, 60}).composited(mask);
            const RenderedOverlayHighlight branch = concurrency::syncWait(
                generator.update(shown, {300, 300, 60, 60}, other, kRed, 600));
            expectSameHighlight(branch, generate(other, 600), "the branch");
        }
        // Keeps the result of the fourth step alive to the end of the test, although shown moves
        // on. Its memory is thus still in use while later updates look for some to take.
        if (i == 4)
            keptAlive = shown;
        mask = step.change(mask);
        RenderedOverlayHighlight next =
            concurrency::syncWait(generator.update(shown, step.changed, mask, kRed, 600));
        // Compared after each step and not just at the end, so a stale patch left by reused memory
        // is reported with the step that first shows it.
        expectSameHighlight(next, generate(mask, 600), step.name);
        // Replacing shown lets go of the highlight before it, unless keptAlive still holds it, and
        // so frees memory for a later update.
        shown = std::move(next);
        memories.push_back(shown.fill.bytes().data());
    }
    // Sorting puts equal addresses next to each other for adjacent_find. Nine are collected, the
    // first highlight's and one for each of the eight steps, and at least one has to occur twice.
    std::sort(memories.begin(), memories.end());
    EXPECT_NE(std::adjacent_find(memories.begin(), memories.end()), memories.end())
        << "the memory of highlights let go is taken again";
    ASSERT_TRUE(keptAlive);
}

TEST(OverlayHighlightTest, FilterFailuresFallBackToTheUnmaskedLayers) {
    const std::size_t width = 40, height = 30;
    const Region region = [](auto x, auto row) { return x >= 8 && x < 30 && row >= 5 && row < 22; };
    const CIImage mask = makeMask(width, height, region);
    const Pixel8 fillColour = referencePixel(kRed, 0.55), borderColour = referencePixel(kRed, 1);
    const Pixel8 clear{0, 0, 0, 0};
    {
        // No masking at all: both layers cover the whole rectangle.
        ci::testing::ScopedFailure failure("CISourceInCompositing");
        // The injected failure lasts until the end of its block, so it must be alive during this
        // call, and the next block starts with the first filter working again.
        const RenderedOverlayHighlight highlight = generate(mask, 1000);
        EXPECT_EQ(firstDifference(highlight.fill, [&](auto, auto) { return fillColour; }), "");
        EXPECT_EQ(firstDifference(highlight.border, [&](auto, auto) { return borderColour; }), "");
    }
    {
        // No ring: the border covers the whole region.
        ci::testing::ScopedFailure failure("CISourceOutCompositing");
        const RenderedOverlayHighlight highlight = generate(mask, 1000);
        EXPECT_EQ(firstDifference(
                      highlight.border,
                      [&](auto x, auto row) { return region(x, row) ? borderColour : clear; }),
                  "");
        // The fill does not need the filter that failed, so it must look as it would without the
        // failure.
        EXPECT_EQ(
            firstDifference(highlight.fill,
                            [&](auto x, auto row) { return region(x, row) ? fillColour : clear; }),
            "");
    }
}

TEST(OverlayHighlightTest, FailuresAreReportedGeneralErrors) {
    const char* empty = "Cannot generate a highlight from an empty mask";
    const char* render = "Could not render a highlight layer";
    const CIImage white = CIImage::constantColor(ci::CIColor::white());
    // Two messages cover the cases. Zero or negative sizes are turned down as an empty mask; the
    // uncropped white image is not empty but has no finite size to render, so it ends in the
    // render error, as does the injected failure.
    struct Case {
        const char* name;
        CIImage mask;
        double largestSide;
        const char* failurePoint; // nullptr: none
        const char* message;
    } cases[] = {
        {"zero width", white.cropped({0, 0, 0, 100}), 1024, nullptr, empty},
        {"zero height", white.cropped({10, 10, 100, 0}), 1024, nullptr, empty},
        {"empty image", CIImage::empty(), 1024, nullptr, empty},
        {"largest side zero", white.cropped({0, 0, 100, 100}), 0, nullptr, empty},
        {"largest side negative", white.cropped({0, 0, 100, 100}), -5, nullptr, empty},
        {"infinite mask", white, 1024, nullptr, render},
        {"render fails", white.cropped({0, 0, 100, 100}), 1024, "render", render},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the calls checked below belong to this case alone.
        RecordingAnalyticsClients clients;
        // Optional because most cases inject nothing. It is declared outside the try block so that
        // an injected failure stays in force until the end of the loop's pass.
        std::optional<ci::testing::ScopedFailure> failure;
        if (c.failurePoint)
            failure.emplace(c.failurePoint);
        try {
            generate(c.mask, c.largestSide);
            // Without this line a case that throws nothing would be reported merely as a missing
            // analytics call.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const vx::GeneralError& error) {
            EXPECT_EQ(error.message(), c.message) << c.name;
        }
        // ElementsAre with one matcher demands exactly one captured exception, so a failure
        // reported twice on its way up fails as well as one not reported at all.
        EXPECT_THAT(clients.calls("product.captureException"),
                    testing::ElementsAre(testing::Field(&RecordedCall::name, c.message)))
            << c.name;
    }
}

TEST(OverlayHighlightTest, ACancelledTaskStopsWithTheCancellationError) {
    concurrency::MainExecutor& main = concurrency::MainExecutor::shared();
    // The spawned task's jobs run on this thread, and do so when runUntil drives the executor.
    // That is what leaves room to cancel between spawning and the first job.
    main.bindToCurrentThread();
    vx::OverlayHighlightGenerator generator;
    RecordingAnalyticsClients clients;
    const CIImage mask = CIImage::constantColor(ci::CIColor::white()).cropped({0, 0, 64, 48});
    auto handle = concurrency::spawn(main, [&]() -> concurrency::Task<RenderedOverlayHighlight> {
        co_return co_await generator.generate(mask, kRed, 64);
    });
    handle.cancel(); // before the task's first job runs
    ASSERT_TRUE(main.runUntil([&] { return handle.isDone(); }));
    EXPECT_THROW(handle.get(), concurrency::CancellationError);
    // Cancelling is a normal way to end, so unlike the failures above it must leave no captured
    // exception.
    EXPECT_TRUE(clients.calls("product.captureException").empty());

    // The image stage checks the running task's own cancellation too.
    const bool stopped = concurrency::runOnMain([&]() -> concurrency::Task<bool> {
        // The task cancels itself and then calls the layer builder directly, which is an ordinary
        // function without a co_await. It can stop only by looking up the cancellation of the task
        // it runs in.
        concurrency::currentCancellation()->cancel();
        try {
            vx::makeOverlayHighlightLayers(mask, kRed, 64);
        } catch (const concurrency::CancellationError&) {
            co_return true;
        }
        co_return false;
    });
    EXPECT_TRUE(stopped);
}

TEST(OverlayHighlightTest, TheCallerResumesOnItsOwnExecutor) {
    vx::OverlayHighlightGenerator generator;
    const CIImage mask = makeMask(20, 10, [](auto x, auto) { return x < 10; });
    const bool backOnMain = concurrency::runOnMain([&]() -> concurrency::Task<bool> {
        const RenderedOverlayHighlight highlight = co_await generator.generate(mask, kRed, 100);
        // An EXPECT and not an ASSERT, because a failing ASSERT executes a plain return, which a
        // coroutine does not allow.
        EXPECT_EQ(highlight.fill.width(), 20u);
        // Evaluated after the co_await, so it tells where the coroutine was resumed: wherever the
        // generator did its work, the caller must be back on the main executor.
        co_return concurrency::MainExecutor::shared().isCurrent();
    });
    EXPECT_TRUE(backOnMain);
}

TEST(OverlayHighlightTest, ConcurrentGenerationsGiveTheSameBitmaps) {
    const CIImage mask = makeMask(120, 80, [](auto x, auto row) {
        const double dx = double(x) - 60, dy = double(row) - 40;
        return dx * dx + dy * dy <= 30.0 * 30.0;
    });
    // Made before any task is started, as the undisturbed reference. The longer side of 120 is
    // reduced to 100, so resampling takes part in the comparison too.
    const RenderedOverlayHighlight alone = generate(mask, 100);
    std::vector<concurrency::TaskHandle<RenderedOverlayHighlight>> handles;
    for (int i = 0; i < 6; ++i)
        handles.push_back(
            concurrency::spawnDetached([mask]() -> concurrency::Task<RenderedOverlayHighlight> {
                vx::OverlayHighlightGenerator generator;
                co_return co_await generator.generate(mask, kRed, 100);
            }));
    const auto bytes = [](const cg::CGImage& image) {
        return std::vector<std::uint8_t>(image.bytes().begin(), image.bytes().end());
    };
    // blockingGet waits for each task in turn. Exact bytes are compared, since work shared between
    // generations, such as the render context, must not let one disturb another.
    for (const auto& handle : handles) {
        const RenderedOverlayHighlight highlight = handle.blockingGet();
        EXPECT_EQ(bytes(highlight.fill), bytes(alone.fill));
        EXPECT_EQ(bytes(highlight.border), bytes(alone.border));
    }
}

TEST(OverlayHighlightTest, SharedValuesAreMadeOnceAndTheColourIsTheSystemRed) {
    // Compares addresses, not values: repeated calls must return a reference to the same object.
    EXPECT_EQ(&vx::highlightColour(), &vx::highlightColour());
    EXPECT_EQ(&vx::highlightRenderContext(), &vx::highlightRenderContext());
    // The colour is resolved with default traits and has to give the bytes 255, 59 and 48, the
    // same numbers that the components below hold as fractions of 255.
    EXPECT_EQ(vx::highlightColour().resolvedColor({}), ui::RGBA::bytes(255, 59, 48));
    const cg::CGColor& colour = vx::highlightCGColour();
    EXPECT_DOUBLE_EQ(colour.red(), 1.0);
    EXPECT_DOUBLE_EQ(colour.green(), 59.0 / 255);
    EXPECT_DOUBLE_EQ(colour.blue(), 48.0 / 255);
    EXPECT_DOUBLE_EQ(colour.alpha(), 1.0);
    // The components mean a particular red only together with their colour space, so that is
    // checked as well.
    EXPECT_EQ(colour.colorSpace(), cg::CGColorSpace::sRGB());
}

} // namespace
