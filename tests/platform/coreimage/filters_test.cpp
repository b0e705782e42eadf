// The named filters against small hand-computed pictures and plain loops written here.
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"
#include "platform/coreimage/failure_injection.h"
#include "tests/platform/coreimage/image_fixtures.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace vx::testing;
using ci::CIImage;
using ci::CIVector;
namespace filters = ci::filters;

// A picture of linear values given per Core Image pixel (x, y), RGBA premultiplied.
CIImage linearImage(std::size_t width, std::size_t height,
                    const std::function<PixelF(std::size_t x, std::size_t y)>& pixel) {
    // Four floats of four bytes make 16 bytes per pixel, which is also the factor in the row
    // stride below.
    auto data = std::make_shared<std::vector<std::uint8_t>>(width * height * 16);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const PixelF p = pixel(x, y);
            std::memcpy(data->data() + (y * width + x) * 16, p.data(), 16);
        }
    // Row 0 of the buffer is the bottom row, so y counts upwards as in Core Image and pixel(x, y)
    // can be compared with f->at(x, y) directly. No colour space is given, so the floats are used
    // as the linear values they are.
    return *CIImage::fromBitmapData(data, width * 16, {double(width), double(height)},
                                    ci::CIFormat::RGBAf, std::nullopt, /*topRowFirst=*/false);
}

// The radii are chosen around the pixel grid. At 0.5 no neighbour is reached; at 1.0 the four
// direct neighbours lie exactly on the edge; 2.5 takes in the offset 1, 2 (squared distance 5
// against 6.25) but not 2, 2 (8).
TEST(MorphologyTest, MaximumOfOnePixelIsTheDiscOfTheRadius) {
    for (double radius : {0.5, 1.0, 2.5, 3.84, 7.0}) {
        const CIImage dot = linearImage(1, 1, [](std::size_t, std::size_t) {
                                return PixelF{1, 1, 1, 1};
                            }).transformed(cg::CGAffineTransform::translation(20, 20));
        auto grown = filters::morphologyMaximum(dot, radius);
        ASSERT_TRUE(grown);
        // The extent grows by whole pixels only. Radius 3.84 reaches 3, so the dot at 20 becomes a
        // square of 7 x 7 starting at 17.
        const int reach = static_cast<int>(std::floor(radius));
        EXPECT_EQ(grown->extent(), cg::CGRect(20 - reach, 20 - reach, 1 + 2 * reach, 1 + 2 * reach))
            << radius;
        // The window runs from 10 to 30 in both directions. It holds the largest disc, 13 to 27,
        // with a margin around it that has to stay empty.
        auto f = renderFloats(*grown, {10, 10, 21, 21});
        for (int y = 10; y < 31; ++y)
            for (int x = 10; x < 31; ++x) {
                const double dx = x - 20, dy = y - 20;
                // The edge of the disc belongs to it, hence the less-or-equal. The values are
                // compared exactly because a maximum picks one of its inputs and does no
                // arithmetic on them.
                const float expected = dx * dx + dy * dy <= radius * radius ? 1.0f : 0.0f;
                ASSERT_EQ(f->at(x, y)[3], expected)
                    << "radius " << radius << " at " << dx << ", " << dy;
                ASSERT_EQ(f->at(x, y)[0], expected);
            }
    }
}

TEST(MorphologyTest, MinimumErodesByTheDiscAndMatchesAPlainLoop) {
    // A random-ish picture compared with the definition.
    auto value = [](std::size_t x, std::size_t y) {
        // Repeatable values from 0 to 1 in steps of a hundredth; at 1, 1 the sum 128 leaves 27,
        // giving 0.27. Neighbours differ strongly, so a wrong offset in the filter is likely to
        // change the result.
        return static_cast<float>(((x * 37 + y * 91) % 101) / 100.0);
    };
    const CIImage image = linearImage(40, 30, [&](std::size_t x, std::size_t y) {
        const float v = value(x, y);
        // Red and green are fixed fractions of the alpha, so the pixel that wins in alpha also
        // wins in each colour, and red must be exactly half of the best alpha. It also keeps the
        // colours at or below the alpha, as premultiplied values need.
        return PixelF{v * 0.5f, v * 0.25f, 0, v};
    });
    const double radius = 3.3;
    for (bool maximum : {false, true}) {
        // Clamping repeats the edge pixels outwards without end. It corresponds to std::clamp on
        // the coordinates in the loop below; without it the minimum near the border would pick up
        // transparent pixels.
        auto out = maximum ? filters::morphologyMaximum(image.clampedToExtent(), radius)
                           : filters::morphologyMinimum(image.clampedToExtent(), radius);
        ASSERT_TRUE(out);
        auto f = renderFloats(*out, {0, 0, 40, 30});
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // The starting values lie outside the range 0 to 1, so the first sample replaces
                // them in either direction.
                float best = maximum ? -1.0f : 2.0f;
                // Three is the whole part of the radius 3.3. Within that square the squared limit
                // of 10.89 keeps the offset 3, 1 (10) and drops 3, 2 (13).
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx) {
                        if (dx * dx + dy * dy > radius * radius)
                            continue;
                        const float v = value(std::clamp(x + dx, 0, 39), std::clamp(y + dy, 0, 29));
                        best = maximum ? std::max(best, v) : std::min(best, v);
                    }
                ASSERT_EQ(f->at(x, y)[3], best)
                    << (maximum ? "max" : "min") << " at " << x << ", " << y;
                ASSERT_EQ(f->at(x, y)[0], best * 0.5f);
            }
    }
}

TEST(BoxBlurTest, StepEdgeRampsOverTheBoxAndTheExtentGrows) {
    // Opaque white on the right half of a 10 x 1 strip, clamped vertically so rows are equal.
    const CIImage step = linearImage(10, 1, [](std::size_t x, std::size_t) {
        return x >= 5 ? PixelF{1, 1, 1, 1} : PixelF{0, 0, 0, 1};
    });
    // The clamp fills rows above and below with copies, and the crop then keeps rows -10 to 10 and
    // columns 0 to 9. Around row 0 the vertical averaging therefore changes nothing, while the
    // left and right ends still border on transparency.
    auto blurred = filters::boxBlur(step.clampedToExtent().cropped({0, -10, 10, 21}), 1);
    ASSERT_TRUE(blurred);
    // A radius of 1 adds one pixel on each side: the origin moves from 0, -10 to -1, -11 and both
    // sizes grow by 2.
    EXPECT_EQ(blurred->extent(), cg::CGRect(-1, -11, 12, 23));
    auto f = renderFloats(*blurred, {-1, 0, 12, 1});
    // The box is three pixels wide and the first entry belongs to x = -1. At x = 4 it covers the
    // values 0, 0, 1 and gives 1/3; at x = 9 it covers two white pixels and one transparent one
    // and gives 2/3.
    const float expected[12] = {0, 0, 0, 0, 0, 1.0f / 3, 2.0f / 3, 1, 1, 1, 2.0f / 3, 1.0f / 3};
    for (int x = -1; x < 11; ++x)
        EXPECT_NEAR(f->at(x, 0)[0], expected[x + 1], 1e-6) << x;
    // The alpha falls off at the strip's ends, where transparency is averaged in.
    EXPECT_NEAR(f->at(-1, 0)[3], 1.0f / 3, 1e-6);
    // At the step itself only the colour changes. All three pixels in the box are opaque, so the
    // alpha must not dip.
    EXPECT_NEAR(f->at(4, 0)[3], 1.0f, 1e-6);
}

TEST(AreaAverageTest, AveragesTheRegionIntoOnePixelAtItsOrigin) {
    const CIImage image = linearImage(4, 2, [](std::size_t x, std::size_t y) {
        const float v = static_cast<float>(x + 4 * y) / 8.0f; // 0 .. 7/8
        return PixelF{v, 0.5f, 0, 1};
    });
    auto average = filters::areaAverage(image, image.extent());
    ASSERT_TRUE(average);
    EXPECT_EQ(average->extent(), cg::CGRect(0, 0, 1, 1));
    // Rendered in linear sRGB so that no transfer curve alters the averages before they are
    // compared.
    float out[4];
    ASSERT_TRUE(ci::CIContext().render(*average, out, 16, {0, 0, 1, 1}, ci::CIFormat::RGBAf,
                                       cg::CGColorSpace::linearSRGB()));
    // The eight values are 0 to 7 eighths: their sum is 28/8, and divided by eight pixels that is
    // 28/64, or 0.4375.
    EXPECT_NEAR(out[0], 28.0f / 64, 1e-6);
    EXPECT_NEAR(out[1], 0.5f, 1e-6);
    EXPECT_NEAR(out[3], 1.0f, 1e-6);
    // A sub-region; pixels outside the image count as transparent.
    auto part = filters::areaAverage(image.transformed(cg::CGAffineTransform::translation(10, 10)),
                                     {12, 10, 4, 2});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->extent(), cg::CGRect(12, 10, 1, 1));
    auto fp = renderFloats(*part, {12, 10, 1, 1});
    // The region starts two columns into the moved image and reaches two beyond its end, so it
    // holds the values 2, 3, 6 and 7 eighths and four transparent pixels. The sum is still divided
    // by all eight pixels of the region: 18/64 for red, and 4/8 for the alpha.
    EXPECT_NEAR(fp->at(12, 10)[0], (2 + 3 + 6 + 7) / 8.0f / 8, 1e-6);
    EXPECT_NEAR(fp->at(12, 10)[3], 0.5f, 1e-6);
    // A region without a finite, non-empty area has no average, so the result is empty rather than
    // a pixel with some made-up value.
    EXPECT_FALSE(filters::areaAverage(image, cg::CGRect::infinite()));
    EXPECT_FALSE(filters::areaAverage(image, {0, 0, 0, 5}));
}

TEST(ColorMatrixTest, AlphaToGreyThenGainAndBiasBinarise) {
    // Alpha levels 9, 10 and 11 (of 255) become 0, 0.5 and 1 after gain 255 and bias -9.5.
    const CIImage mask = linearImage(3, 1, [](std::size_t x, std::size_t) {
        const float a = static_cast<float>(9 + x) / 255.0f;
        return PixelF{a, a, a, a};
    });
    // Each vector holds the weights for one output channel. Red, green and blue take the input's
    // alpha; the output alpha has no weights at all and gets its 1 from the bias, which makes the
    // picture opaque.
    auto grey = filters::colorMatrix(mask, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0},
                                     {0, 0, 0, 1});
    ASSERT_TRUE(grey);
    auto g = renderFloats(*grey, {0, 0, 3, 1});
    EXPECT_NEAR(g->at(1, 0)[0], 10.0f / 255, 1e-7);
    EXPECT_EQ(g->at(1, 0)[3], 1.0f);
    // Alpha 10 becomes 10/255 · 255 - 9.5 = 0.5. Its neighbours 9 and 11 land on -0.5 and 1.5,
    // outside the range, and reach 0 and 1 only through the clamp that follows.
    auto gained = filters::colorMatrix(*grey, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0},
                                       {0, 0, 0, 1}, {-9.5, -9.5, -9.5, 0});
    ASSERT_TRUE(gained);
    auto b = filters::colorClamp(*gained);
    ASSERT_TRUE(b);
    auto f = renderFloats(*b, {0, 0, 3, 1});
    EXPECT_NEAR(f->at(0, 0)[0], 0.0f, 1e-5);
    EXPECT_NEAR(f->at(1, 0)[0], 0.5f, 1e-5);
    EXPECT_NEAR(f->at(2, 0)[0], 1.0f, 1e-5);
    // The three luminance weights add up to 1, so a grey of 0.5 gives an alpha of 0.5.
    auto alpha = filters::maskToAlpha(*b);
    auto fa = renderFloats(*alpha, {0, 0, 3, 1});
    EXPECT_NEAR(fa->at(1, 0)[3], 0.5f, 1e-5);
    // A transparent pixel becomes opaque black under the alpha-to-grey matrix.
    auto outside = renderFloats(*filters::colorMatrix(linearImage(1, 1,
                                                                  [](auto, auto) {
                                                                      return PixelF{0, 0, 0, 0};
                                                                  }),
                                                      {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1},
                                                      {0, 0, 0, 0}, {0, 0, 0, 1}),
                                {0, 0, 1, 1});
    // Compared exactly: the pixel has no alpha to pass on, so all that remains is the bias. A
    // filter that passed over empty pixels would fail here.
    EXPECT_EQ(outside->at(0, 0), (PixelF{0, 0, 0, 1}));
}

TEST(ColorKernelTest, PerPixelFiltersMatchTheirFormulas) {
    const PixelF in{0.2f, 0.4f, 0.1f, 0.5f}; // premultiplied: colour (0.4, 0.8, 0.2)
    const CIImage image = linearImage(1, 1, [&](auto, auto) { return in; });
    // Returns the pixel by value, because the rendered picture it is read from is a temporary that
    // ends with the statement.
    auto value = [](const std::optional<CIImage>& image) {
        return renderFloats(*image, {0, 0, 1, 1})->at(0, 0);
    };
    auto expectPixel = [](const PixelF& got, const PixelF& want, const char* what) {
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], want[c], 1e-6) << what << " component " << c;
    };
    // Inversion acts on the unpremultiplied colour and multiplies by the alpha afterwards: red is
    // (1 - 0.4) · 0.5 = 0.3. Subtracting the premultiplied 0.2 from 1 would give 0.8, more than
    // the alpha allows.
    expectPixel(value(filters::colorInvert(image)), {0.3f, 0.1f, 0.4f, 0.5f}, "invert");
    expectPixel(value(filters::minimumComponent(image)), {0.1f, 0.1f, 0.1f, 0.5f},
                "minimum component");
    // The weights are applied to the premultiplied values here, giving about 0.336, and the same
    // number goes into all four channels, replacing the alpha.
    const float luma = 0.2126f * 0.2f + 0.7152f * 0.4f + 0.0722f * 0.1f;
    expectPixel(value(filters::maskToAlpha(image)), {luma, luma, luma, luma}, "mask to alpha");
    // The same grey worked out from the unpremultiplied colour and multiplied by the alpha. Unlike
    // the mask filter, this one must leave the alpha at 0.5.
    const float grey = (0.2126f * 0.4f + 0.7152f * 0.8f + 0.0722f * 0.2f) * 0.5f;
    expectPixel(value(filters::colorControls(image, 0, 0, 1)), {grey, grey, grey, 0.5f},
                "saturation 0");
    // The limits also apply to the unpremultiplied colour: blue 0.2 is raised to 0.3 and stored as
    // 0.15, while red 0.4 stays under its limit of 0.5 and does not change.
    expectPixel(value(filters::colorClamp(image, {0, 0, 0.3, 0}, {0.5, 1, 1, 1})),
                {0.2f, 0.4f, 0.15f, 0.5f}, "clamp");
}

TEST(CompositingTest, ExtentsFollowThePorterDuffOperators) {
    const CIImage a = CIImage::constantColor({1, 0, 0, 1}).cropped({0, 0, 10, 10});
    const CIImage b = CIImage::constantColor({0, 0, 1, 1}).cropped({5, 5, 10, 10});
    // The two squares overlap from 5 to 10 in both directions. Over and multiply cover the union,
    // in covers the overlap, and out keeps the source's extent. Blend covers the background
    // together with the part of the image inside the mask, so with b as both background and mask
    // nothing lies beyond b.
    struct Case {
        const char* name;
        std::optional<CIImage> image;
        cg::CGRect extent;
    } cases[] = {
        {"over", filters::sourceOverCompositing(a, b), {0, 0, 15, 15}},
        {"in", filters::sourceInCompositing(a, b), {5, 5, 5, 5}},
        {"out", filters::sourceOutCompositing(a, b), {0, 0, 10, 10}},
        {"multiply", filters::multiplyCompositing(a, b), {0, 0, 15, 15}},
        {"composited(over:)", a.composited(b), {0, 0, 15, 15}},
        // The image shows only inside the mask's extent; the background everywhere.
        {"blend", filters::blendWithAlphaMask(a, b, b), {5, 5, 10, 10}},
        {"blend, wide mask", filters::blendWithAlphaMask(a, b, a.composited(b)), {0, 0, 15, 15}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.image) << c.name;
        EXPECT_EQ(c.image->extent(), c.extent) << c.name;
    }
    // Moved 100 to the right, the background no longer meets the source. The filter still returns
    // an image, but one with a null extent, so callers must be ready for that as well as for an
    // empty result.
    EXPECT_TRUE(
        filters::sourceInCompositing(a, b.transformed(cg::CGAffineTransform::translation(100, 0)))
            ->extent()
            .isNull());
}

TEST(CompositingTest, PixelsFollowThePorterDuffFormulas) {
    const PixelF s{0.3f, 0.1f, 0.0f, 0.5f}, d{0.0f, 0.2f, 0.4f, 0.8f};
    const CIImage source = linearImage(1, 1, [&](auto, auto) { return s; });
    const CIImage destination = linearImage(1, 1, [&](auto, auto) { return d; });
    auto value = [](const std::optional<CIImage>& image) {
        return renderFloats(*image, {0, 0, 1, 1})->at(0, 0);
    };
    // With source alpha 0.5 and destination alpha 0.8, over adds half of the destination, in
    // scales the source by 0.8 and out by 0.2. Multiply adds the product of the two to both
    // uncovered parts: green is 0.02 + 0.02 + 0.1 = 0.14. Blend uses the source's own alpha as the
    // mask and so takes half of each picture.
    struct Case {
        const char* name;
        PixelF got, want;
    } cases[] = {
        {"over",
         value(filters::sourceOverCompositing(source, destination)),
         {0.3f, 0.1f + 0.2f * 0.5f, 0.4f * 0.5f, 0.5f + 0.8f * 0.5f}},
        {"in", value(filters::sourceInCompositing(source, destination)), {0.24f, 0.08f, 0, 0.4f}},
        {"out", value(filters::sourceOutCompositing(source, destination)), {0.06f, 0.02f, 0, 0.1f}},
        {"multiply",
         value(filters::multiplyCompositing(source, destination)),
         {0.3f * 0.2f, 0.1f * 0.2f + 0.1f * 0.2f + 0.2f * 0.5f, 0.4f * 0.5f, 0.5f + 0.8f - 0.4f}},
        {"blend",
         value(filters::blendWithAlphaMask(source, destination, source)),
         {0.15f, 0.05f + 0.1f, 0.2f, 0.25f + 0.4f}},
    };
    for (const Case& c : cases)
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(c.got[k], c.want[k], 1e-6) << c.name << " component " << k;
}

TEST(EdgesTest, KeepsTheAlphaAndMarksTheBoundaryOfAMask) {
    // A square of 4 x 4 in the centre of 12 x 12. Flipping it vertically gives the same picture,
    // so it does not matter that makeMask counts rows and the checks below count y.
    const CIImage mask = makeMask(12, 12, [](std::size_t x, std::size_t row) {
        return x >= 4 && x < 8 && row >= 4 && row < 8;
    });
    auto edges = filters::edges(mask, 1.0);
    ASSERT_TRUE(edges);
    EXPECT_EQ(edges->extent(), mask.extent());
    auto f = renderFloats(*edges, mask.extent());
    auto m = renderFloats(mask, mask.extent());
    // The alpha is compared over the whole picture and exactly, since the band built below relies
    // on it being the mask's.
    for (std::size_t i = 0; i < f->pixels.size(); ++i)
        EXPECT_EQ(f->pixels[i][3], m->pixels[i][3]) << i;
    EXPECT_EQ(f->at(4, 4)[0], 1.0f); // on the boundary: clamped to its alpha
    EXPECT_EQ(f->at(2, 2)[0], 0.0f); // transparent outside
    // The band of the edge-band composite is the mask dilated by the disc.
    auto grown = filters::morphologyMaximum(*edges, 2);
    const CIImage band = grown->composited(*edges);
    auto fb = renderFloats(band, {0, 0, 12, 12});
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            // The expected shape from the definition: a pixel is in the band if some mask pixel
            // lies within a distance of 2. Diagonally off the corner, 3, 3 is in (squared distance
            // 2), but 2, 3 is out (5), so a square instead of a disc would be noticed.
            bool inside = false;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (dx * dx + dy * dy <= 4 && x + dx >= 4 && x + dx < 8 && y + dy >= 4 &&
                        y + dy < 8)
                        inside = true;
            ASSERT_EQ(fb->at(x, y)[3], inside ? 1.0f : 0.0f) << x << ", " << y;
        }
}

TEST(FilterTest, FiltersThatCannotActYieldNothing) {
    const CIImage image = CIImage::constantColor(ci::CIColor::white()).cropped({0, 0, 4, 4});
    // Creates the filter by name and sets the parameters one by one, the route on which a missing
    // or mistyped value can occur. The typed functions used by the other tests do not allow that.
    auto build = [&](const char* name, ci::CIFilterParameters p) {
        auto filter = ci::CIFilter::named(name);
        EXPECT_TRUE(filter) << name;
        for (auto& [k, v] : p)
            filter->setValue(k, v);
        return filter->outputImage();
    };
    // Asked directly and not through build, which expects the name to be known.
    EXPECT_FALSE(ci::CIFilter::named("CINoSuchFilter"));
    EXPECT_FALSE(build("CISourceInCompositing", {{"inputImage", image}})); // no background
    EXPECT_FALSE(build("CIColorInvert", {}));                              // no image
    EXPECT_FALSE(build("CIColorInvert", {{"inputImage", 3.0}}));           // not an image
    // A negative radius is refused and not treated as zero, which would have returned the image.
    EXPECT_FALSE(build("CIMorphologyMaximum", {{"inputImage", image}, {"inputRadius", -1.0}}));
    // NaN needs its own case because every ordered comparison with it is false, so a plain test
    // for a radius below zero would let it through.
    EXPECT_FALSE(build("CIBoxBlur", {{"inputImage", image}, {"inputRadius", std::nan("")}}));
    EXPECT_FALSE(
        build("CIColorMatrix", {{"inputImage", image}, {"inputRVector", 1.0}})); // mistyped
    EXPECT_TRUE(build("CIEdges", {{"inputImage", image}}));                      // defaults
    for (const std::string& name : ci::CIFilter::filterNames()) {
        // Declared inside the loop so that each failure lasts for one filter only. All three image
        // inputs are supplied, so an empty result is not merely due to a missing image.
        ci::testing::ScopedFailure failure(name);
        EXPECT_FALSE(build(
            name.c_str(),
            {{"inputImage", image}, {"inputBackgroundImage", image}, {"inputMaskImage", image}}))
            << name;
    }
    // By now no injected failure is in force, and a filter that needs nothing but the image works
    // again.
    EXPECT_TRUE(image.applyingFilter("CIMaskToAlpha"));
}

} // namespace
