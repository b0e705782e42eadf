// Rendering: colour conversion at the edges, bitmap orientation, render targets, geometry nodes
// and the shared context.
#include "platform/coreimage/cg_context.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"
#include "platform/coreimage/cv_pixel_buffer.h"
#include "platform/coreimage/failure_injection.h"
#include "platform/coreimage/internal/color_transfer.h"
#include "tests/platform/coreimage/image_fixtures.h"
#include "tests/support/sample_photos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace vx::testing;
using ci::CIContext;
using ci::CIImage;

// The sRGB curve worked out in double precision, apart from the library's own code, as the
// reference for the tests here. Byte 10 is 0.0392 and falls on the straight part near black; byte
// 11 is 0.0431 and takes the power curve.
double srgbToLinear(int v) {
    const double e = v / 255.0;
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

TEST(ColorTransferTest, EveryByteDecodesToTheCurveAndEncodesBackToItself) {
    for (int v = 0; v < 256; ++v) {
        const float l = ci::internal::srgbByteToLinear(static_cast<std::uint8_t>(v));
        EXPECT_NEAR(l, srgbToLinear(v), 1e-6) << v;
        // The round trip must be exact for all 256 bytes, or pixels that no filter touched would
        // shift when rendered.
        EXPECT_EQ(ci::internal::linearToSRGBByte(l), v);
    }
    // Values between two bytes go to the nearer one in the encoded scale.
    EXPECT_EQ(ci::internal::linearToSRGBByte(
                  static_cast<float>(srgbToLinear(100) * 0.51 + srgbToLinear(101) * 0.49)),
              100);
    // Light outside 0 to 1 clamps to the end bytes. NaN needs a defined answer as well, because
    // converting it straight to an integer is undefined in C++.
    EXPECT_EQ(ci::internal::linearToSRGBByte(-1.0f), 0);
    EXPECT_EQ(ci::internal::linearToSRGBByte(2.0f), 255);
    EXPECT_EQ(ci::internal::linearToSRGBByte(std::nanf("")), 0);
}

TEST(RenderTest, EightBitPixelsRoundTripByteForByte) {
    // Every value in every channel, opaque, plus translucent pixels of both alpha kinds.
    struct Case {
        cg::CGImageAlphaInfo alpha;
        std::function<Pixel8(std::size_t, std::size_t)> pixel;
        // Sixteen rows are enough where the alpha goes up in steps of 16; the case with one row
        // per alpha value asks for 256.
        std::size_t rows = 16;
    } cases[] = {
        {cg::CGImageAlphaInfo::premultipliedLast,
         [](std::size_t x, std::size_t row) {
             // The bitmap is 256 wide, so x runs through every byte value, and 7 being odd makes
             // blue do the same along each row.
             return Pixel8{std::uint8_t(x), std::uint8_t(255 - x),
                           std::uint8_t((x * 7 + row) & 255), 255};
         }},
        {cg::CGImageAlphaInfo::premultipliedLast,
         [](std::size_t x, std::size_t row) {
             // Alpha runs 15, 31, up to 255 over the 16 rows. The remainder by a + 1 keeps a
             // colour at or below its alpha, as premultiplied pixels require.
             const std::uint8_t a = std::uint8_t(row * 16 + 15);
             return Pixel8{std::uint8_t(x % (a + 1)), std::uint8_t((x / 2) % (a + 1)),
                           std::uint8_t(a / 2), a};
         }},
        // Every alpha (the row) with every colour value up to it.
        {cg::CGImageAlphaInfo::premultipliedLast,
         [](std::size_t x, std::size_t row) {
             // Row 0 is fully transparent, and there the minimum and the remainder by 1 force the
             // colours to 0.
             const std::size_t a = row;
             return Pixel8{std::uint8_t(std::min(x, a)), std::uint8_t(std::min(255 - x, a)),
                           std::uint8_t((x * 7) % (a + 1)), std::uint8_t(a)};
         },
         256},
        {cg::CGImageAlphaInfo::last,
         [](std::size_t x, std::size_t row) {
             // Straight colours may exceed their alpha, so no limit is applied here. The exclusive
             // or only reorders the byte values, so green still takes all 256 of them.
             return Pixel8{std::uint8_t(x), std::uint8_t(x ^ 0x55), std::uint8_t(row * 13),
                           std::uint8_t(row * 16 + 15)};
         }},
        // Opaque with a byte skipped, whatever it holds: it comes back as an alpha of 255.
        {cg::CGImageAlphaInfo::noneSkipLast,
         [](std::size_t x, std::size_t row) {
             // The skipped byte varies from pixel to pixel, so a renderer that took it for alpha
             // would be caught.
             return Pixel8{std::uint8_t(x), std::uint8_t(255 - x), std::uint8_t(row * 13),
                           std::uint8_t(x * 3 + row)};
         }},
    };
    for (const Case& c : cases) {
        const cg::CGImage source = makeBitmap(256, c.rows, c.pixel, c.alpha);
        const CIImage image(source);
        // Straight alpha comes back premultiplied; compare with what premultiplying gives.
        auto out = CIContext().createCGImage(image, image.extent());
        ASSERT_TRUE(out);
        ASSERT_EQ(out->width(), 256u);
        for (std::size_t row = 0; row < c.rows; ++row) {
            for (std::size_t x = 0; x < 256; ++x) {
                Pixel8 expected = pixelAt(source, x, row);
                // The expected value is worked out from the source bytes. For example, colour 200
                // in row 7, where alpha is 127, gives 200 * 127 / 255 = 99.6, so 100.
                if (c.alpha == cg::CGImageAlphaInfo::last) {
                    // Premultiplied in the encoded values, as Core Graphics stores them.
                    const double a = expected[3] / 255.0;
                    for (int k = 0; k < 3; ++k)
                        expected[k] = std::uint8_t(std::lround(expected[k] * a));
                }
                if (c.alpha == cg::CGImageAlphaInfo::noneSkipLast)
                    expected[3] = 255;
                // Compared as text so that a failure prints the four channel values; ASSERT stops
                // at the first wrong pixel instead of reporting thousands.
                ASSERT_EQ(describe(pixelAt(*out, x, row)), describe(expected))
                    << "x " << x << " row " << row;
            }
        }
        // A whole bitmap may be copied rather than rendered: the same bytes as a render into
        // memory of one's own, and as a render of a part of it.
        std::vector<std::uint8_t> rendered(256 * 4 * c.rows);
        ASSERT_TRUE(CIContext().render(image, rendered.data(), 256 * 4, image.extent(),
                                       ci::CIFormat::RGBA8, cg::CGColorSpace::sRGB()));
        // One comparison over the whole block works only while the created image has no padding
        // between rows, that is 1024 bytes per row.
        ASSERT_EQ(std::memcmp(rendered.data(), out->bytes().data(), rendered.size()), 0);
        // Leaving out column 0 makes this a true part of the bitmap. Its rows therefore match the
        // full render from byte 4 on, for 255 pixels, and each image is stepped by its own
        // bytesPerRow().
        auto part = CIContext().createCGImage(image, {1, 0, 255, static_cast<double>(c.rows)});
        ASSERT_TRUE(part);
        for (std::size_t row = 0; row < c.rows; ++row)
            ASSERT_EQ(std::memcmp(part->bytes().data() + row * part->bytesPerRow(),
                                  out->bytes().data() + row * out->bytesPerRow() + 4, 255 * 4),
                      0)
                << "row " << row;
    }
}

TEST(RenderTest, BitmapRowsAreFlippedIntoBottomUpCoordinates) {
    // Top row red, bottom row blue: in Core Image the top row has the larger y.
    const cg::CGImage bitmap = makeBitmap(3, 2, [](std::size_t, std::size_t row) {
        return row == 0 ? Pixel8{255, 0, 0, 255} : Pixel8{0, 0, 255, 255};
    });
    const CIImage image(bitmap);
    // The flip affects how rows map to y, not the extent, which still starts at (0, 0).
    EXPECT_EQ(image.extent(), cg::CGRect(0, 0, 3, 2));
    auto f = renderFloats(image, image.extent());
    ASSERT_TRUE(f);
    EXPECT_FLOAT_EQ(f->at(0, 1)[0], 1.0f); // top row: red
    EXPECT_FLOAT_EQ(f->at(0, 0)[2], 1.0f); // bottom row: blue
    // Rendering a sub-rectangle keeps the top row of that rectangle first.
    auto top = CIContext().createCGImage(image, {1, 1, 2, 1});
    // The rectangle covers y 1 to 2, the upper of the two rows, so its first row must be red;
    // without the flip it would be blue.
    ASSERT_TRUE(top);
    EXPECT_EQ(describe(pixelAt(*top, 0, 0)), describe({255, 0, 0, 255}));
}

TEST(RenderTest, UntouchedPhotoPixelsStayByteIdenticalThroughAComposite) {
    VX_REQUIRE_SAMPLE_PHOTO(path, "rocket.jpg");
    auto photo = CIImage::fromFile(path);
    ASSERT_TRUE(photo);
    const cg::CGRect patch{100, 100, 50, 40};
    // A constant colour has no bounds, so the crop is what keeps the overlay to the patch and the
    // rest of the photo out of its reach.
    const CIImage overlay = CIImage::constantColor({1, 0, 0, 0.5}).cropped(patch);
    const CIImage composite = overlay.composited(*photo);
    auto before = CIContext().createCGImage(*photo, photo->extent());
    auto after = CIContext().createCGImage(composite, photo->extent());
    ASSERT_TRUE(before && after);
    const std::size_t h = before->height();
    std::size_t changed = 0;
    for (std::size_t row = 0; row < h; ++row) {
        for (std::size_t x = 0; x < before->width(); ++x) {
            // Bitmap rows count down from the top while Core Image's y goes up, so row h - 1 has
            // its centre at y 0.5. Testing the centre rather than a corner keeps pixels off the
            // patch's edges.
            const double y = static_cast<double>(h - 1 - row) + 0.5;
            const bool inPatch = patch.contains(cg::CGPoint{x + 0.5, y});
            if (inPatch) {
                // Inside the patch the pixels are only counted, because a pixel can happen to
                // blend to its old value.
                changed += pixelAt(*before, x, row) != pixelAt(*after, x, row);
                continue;
            }
            ASSERT_EQ(describe(pixelAt(*before, x, row)), describe(pixelAt(*after, x, row)))
                << "x " << x << " row " << row;
        }
    }
    // The patch has 50 * 40 = 2000 pixels, so more than half must differ. This shows that the
    // overlay was really drawn and that the matches outside it mean something.
    EXPECT_GT(changed, 1000u);
}

TEST(RenderTest, TargetsHoldTheSamePixelInTheirOwnLayouts) {
    const CIImage image(makeBitmap(1, 1, [](std::size_t, std::size_t) {
        return Pixel8{200, 100, 50, 255};
    }));
    const cg::CGRect one{0, 0, 1, 1};
    std::uint8_t bytes[4];
    ASSERT_TRUE(
        CIContext().render(image, bytes, 4, one, ci::CIFormat::BGRA8, cg::CGColorSpace::sRGB()));
    // The same pixel with red and blue swapped in memory, as BGRA stores it.
    EXPECT_EQ(describe({bytes[0], bytes[1], bytes[2], bytes[3]}), describe({50, 100, 200, 255}));
    ASSERT_TRUE(CIContext().render(image, bytes, 4, one, ci::CIFormat::ARGB8,
                                   cg::CGColorSpace::deviceRGB()));
    // Alpha comes first in this layout. Device RGB leaves the values at 200, 100 and 50, just as
    // sRGB does.
    EXPECT_EQ(describe({bytes[0], bytes[1], bytes[2], bytes[3]}), describe({255, 200, 100, 50}));
    float linear[4];
    ASSERT_TRUE(CIContext().render(image, linear, 16, one, ci::CIFormat::RGBAf,
                                   cg::CGColorSpace::linearSRGB()));
    // The float target is linear, so 200 is read as about 0.578 and not as 200 / 255 = 0.784.
    EXPECT_NEAR(linear[0], srgbToLinear(200), 1e-6);
    EXPECT_NEAR(linear[2], srgbToLinear(50), 1e-6);
    EXPECT_FLOAT_EQ(linear[3], 1.0f);
    std::uint8_t alpha = 0;
    ASSERT_TRUE(CIContext().render(CIImage::constantColor({0, 0, 0, 0.5}), &alpha, 1, one,
                                   ci::CIFormat::A8, std::nullopt));
    // Alpha is scaled without the sRGB curve: 0.5 * 255 = 127.5, rounded up to 128.
    EXPECT_EQ(alpha, 128);

    auto buffer = ci::CVPixelBuffer::create(3, 2, ci::kCVPixelFormatType_32BGRA, {true, true});
    ASSERT_TRUE(buffer);
    // Three pixels take 12 bytes, so a multiple of 64 means that rows are padded. Code that reads
    // the buffer has to step by bytesPerRow(), not by width * 4.
    EXPECT_EQ(buffer->bytesPerRow() % 64, 0u);
    const CIImage wide = image.transformed(cg::CGAffineTransform::scale(3, 2));
    ASSERT_TRUE(CIContext().render(wide, *buffer));
    // Row 1, column 2: the last pixel, reached through the padded stride. It is right only if the
    // render used the same stride.
    const std::uint8_t* last = buffer->baseAddress() + buffer->bytesPerRow() + 2 * 4;
    EXPECT_EQ(describe({last[0], last[1], last[2], last[3]}), describe({50, 100, 200, 255}));
}

TEST(RenderTest, LinearBitmapDataIsReadAsItIsAndCanStartAtTheBottomRow) {
    // Two rows of one float pixel each; memory row 0 is the bottom when topRowFirst is false.
    auto data = std::make_shared<std::vector<std::uint8_t>>(2 * 16);
    const float rows[2][4] = {{0.25f, 0, 0, 1}, {0.75f, 0, 0, 1}};
    std::memcpy(data->data(), rows, sizeof rows);
    // The data is 16 bytes per row, one RGBA float pixel, and the final argument says that the
    // first row in memory is the bottom one. So 0.25 belongs at y 0 and 0.75 at y 1.
    auto image =
        CIImage::fromBitmapData(data, 16, {1, 2}, ci::CIFormat::RGBAf, std::nullopt, false);
    ASSERT_TRUE(image);
    auto f = renderFloats(*image, image->extent());
    ASSERT_TRUE(f);
    EXPECT_FLOAT_EQ(f->at(0, 0)[0], 0.25f);
    EXPECT_FLOAT_EQ(f->at(0, 1)[0], 0.75f);
    // A single red channel reads as (r, 0, 0, 1).
    auto red = std::make_shared<std::vector<std::uint8_t>>(4);
    const float value = 0.5f;
    std::memcpy(red->data(), &value, 4);
    auto r = CIImage::fromBitmapData(red, 4, {1, 1}, ci::CIFormat::Rf, std::nullopt);
    ASSERT_TRUE(r);
    auto fr = renderFloats(*r, {0, 0, 1, 1});
    EXPECT_EQ(fr->at(0, 0), (PixelF{0.5f, 0, 0, 1}));
    // Two float pixels need 8 bytes, but both the stride and the data have only 4, so no image is
    // made.
    EXPECT_FALSE(CIImage::fromBitmapData(red, 4, {2, 1}, ci::CIFormat::Rf, std::nullopt));
}

// Hands out the pixels of a bitmap and notes the rows it is asked for.
class BitmapProvider final : public ci::CIImageProvider {
public:
    explicit BitmapProvider(cg::CGImage bitmap) : bitmap_(std::move(bitmap)) {}
    // The coordinates x and y count from the bitmap's top left, and `data` receives the requested
    // block from its own first byte, at the caller's stride. The method is const and can be called
    // from several threads, so the row record is mutable and guarded by the mutex.
    void provideImageData(std::uint8_t* data, std::size_t bytesPerRow, std::size_t x, std::size_t y,
                          std::size_t width, std::size_t height) const override {
        {
            // The lock covers only the record. The copy below reads a bitmap that does not change,
            // so it can run at the same time on several threads.
            std::lock_guard lock(mutex_);
            for (std::size_t row = y; row < y + height; ++row)
                rowsAsked_.push_back(row);
        }
        // Copied row by row, because the destination's stride can differ from the bitmap's and a
        // block can be narrower than the bitmap.
        for (std::size_t row = 0; row < height; ++row)
            std::memcpy(data + row * bytesPerRow, bitmap_.row(y + row) + x * 4, width * 4);
    }
    std::vector<std::size_t> rowsAsked() const {
        // The copy is made under the lock, so a caller can sort or walk it without holding the
        // mutex.
        std::lock_guard lock(mutex_);
        return rowsAsked_;
    }

private:
    cg::CGImage bitmap_;
    mutable std::mutex mutex_;
    mutable std::vector<std::size_t> rowsAsked_;
};

TEST(RenderTest, ProvidedPixelsRenderAsTheSameBitmapDoes) {
    // Every alpha with colours up to it, over more rows than one band of the provider.
    const cg::CGImage bitmap = makeBitmap(300, 150, [](std::size_t x, std::size_t row) {
        // With 300 columns, more than 256, each row goes through every alpha value. The colours
        // are limited to the alpha because the pixels are premultiplied.
        const auto a = std::uint8_t((x + row * 3) % 256);
        return Pixel8{std::uint8_t(std::min<std::size_t>(x % 97, a)), std::uint8_t(a / 2),
                      std::uint8_t(std::min<std::size_t>(row, a)), a};
    });
    auto provider = std::make_shared<BitmapProvider>(bitmap);
    auto provided =
        CIImage::fromProvider(provider, 300, 150, ci::CIFormat::RGBA8, cg::CGColorSpace::sRGB());
    ASSERT_TRUE(provided);
    const CIImage direct(bitmap);
    EXPECT_EQ(provided->extent(), direct.extent());
    // The second rectangle starts and ends inside the bitmap, so the offsets handed to the
    // provider are tested too, not just a full read.
    for (const cg::CGRect rect : {cg::CGRect(0, 0, 300, 150), cg::CGRect(17, 9, 111, 83)}) {
        auto a = CIContext().createCGImage(*provided, rect);
        auto b = CIContext().createCGImage(direct, rect);
        ASSERT_TRUE(a && b);
        // Passing both end iterators makes a difference in length count as a mismatch.
        EXPECT_TRUE(
            std::equal(a->bytes().begin(), a->bytes().end(), b->bytes().begin(), b->bytes().end()))
            << "8-bit render of " << rect.width() << " x " << rect.height();
        auto fa = renderFloats(*provided, rect);
        auto fb = renderFloats(direct, rect);
        ASSERT_TRUE(fa && fb);
        // The floats are compared exactly: the two ways of reading the pixels must agree in every
        // bit of the result, not just after rounding to bytes.
        EXPECT_TRUE(fa->pixels == fb->pixels) << "float render";
        // Alpha alone, as masks are read.
        const auto w = std::size_t(rect.width()), h = std::size_t(rect.height());
        std::vector<float> alphaA(w * h), alphaB(w * h);
        // One float per pixel, hence w * 4 bytes per row. Alpha has no colour space, so none is
        // given.
        ASSERT_TRUE(CIContext().render(*provided, alphaA.data(), std::ptrdiff_t(w * 4), rect,
                                       ci::CIFormat::Af, std::nullopt));
        ASSERT_TRUE(CIContext().render(direct, alphaB.data(), std::ptrdiff_t(w * 4), rect,
                                       ci::CIFormat::Af, std::nullopt));
        EXPECT_TRUE(alphaA == alphaB) << "alpha render";
    }
    // Only the rows of the rectangle rendered are asked for (rows from the top).
    std::vector<std::size_t> asked = provider->rowsAsked();
    // Stops here if nothing was recorded, because front() and back() of an empty vector are
    // undefined.
    ASSERT_FALSE(asked.empty());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked.front(), 0u);
    EXPECT_EQ(asked.back(), 149u);
    // A second provider starts with an empty record; the first already holds rows from the full
    // renders.
    auto again = std::make_shared<BitmapProvider>(bitmap);
    auto part =
        CIImage::fromProvider(again, 300, 150, ci::CIFormat::RGBA8, cg::CGColorSpace::sRGB());
    // The rectangle spans y 100 to 120 in a picture 150 high, so its rows from the top run from
    // 150 - 120 = 30 up to, not including, 150 - 100 = 50.
    ASSERT_TRUE(CIContext().createCGImage(*part, {0, 100, 300, 20})); // rows 30 to 49
    for (std::size_t row : again->rowsAsked())
        EXPECT_TRUE(row >= 30 && row < 50) << row;

    // A missing provider or a size of zero gives no image, and the caller learns of it from the
    // empty result.
    EXPECT_FALSE(CIImage::fromProvider(nullptr, 3, 3, ci::CIFormat::RGBA8, std::nullopt));
    EXPECT_FALSE(CIImage::fromProvider(provider, 0, 3, ci::CIFormat::RGBA8, std::nullopt));
}

TEST(RenderTest, RendersThatCannotBeMadeGiveNothing) {
    const CIImage colour = CIImage::constantColor(ci::CIColor::white());
    EXPECT_FALSE(CIContext().createCGImage(colour, colour.extent())); // infinite
    EXPECT_FALSE(CIContext().createCGImage(colour, cg::CGRect::null()));
    EXPECT_FALSE(CIContext().createCGImage(colour, {0, 0, 0, 10}));
    EXPECT_FALSE(CIContext().createCGImage(colour, {0, 0, 1e6, 1e6})); // too many pixels
    {
        // The injected failure lasts as long as this object. The same render succeeds after the
        // scope ends, which shows that the failure and not the rectangle made it give nothing.
        ci::testing::ScopedFailure failure(ci::testing::kRenderFailure);
        EXPECT_FALSE(CIContext().createCGImage(colour, {0, 0, 4, 4}));
    }
    EXPECT_TRUE(CIContext().createCGImage(colour, {0, 0, 4, 4}));
}

TEST(RenderTest, OneContextRendersOnManyThreadsAtOnce) {
    // A blur gives the threads real work with neighbouring pixels, so that shared scratch state in
    // the context would show up as wrong bytes.
    const CIImage image = *ci::filters::boxBlur(
        CIImage(makeBitmap(
            300, 200,
            [](std::size_t x, std::size_t row) {
                return Pixel8{std::uint8_t(x), std::uint8_t(row), std::uint8_t(x ^ row), 255};
            })),
        3);
    const CIContext shared;
    const cg::CGRect rect{0, 0, 300, 200};
    // Rendered on one thread before the others start, as the result they must all match.
    auto reference = shared.createCGImage(image, rect);
    ASSERT_TRUE(reference);
    // Sized before any thread starts: the elements never move, and each thread writes only its
    // own, so the results need no lock.
    std::vector<std::optional<cg::CGImage>> results(6);
    std::vector<std::thread> threads;
    // Capturing `result` by reference binds to the vector's element, not to the loop variable's
    // scope, so it stays valid after the iteration ends.
    for (auto& result : results)
        threads.emplace_back([&] { result = shared.createCGImage(image, rect); });
    // The joins must come before the results are read. They are also needed because destroying a
    // thread that can still be joined ends the program.
    for (auto& t : threads)
        t.join();
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_TRUE(
            std::equal(result->bytes().begin(), result->bytes().end(), reference->bytes().begin()));
    }
}

TEST(GeometryNodeTest, TransformsMoveAndResamplePixels) {
    // One row of four pixels with linear values 0, 0.2, 0.4, 0.6 in red.
    auto data = std::make_shared<std::vector<std::uint8_t>>(4 * 16, 0);
    for (int i = 0; i < 4; ++i) {
        const float p[4] = {0.2f * i, 0, 0, 1};
        std::memcpy(data->data() + 16 * i, p, 16);
    }
    const CIImage row =
        *CIImage::fromBitmapData(data, 64, {4, 1}, ci::CIFormat::RGBAf, std::nullopt);
    // Renders just the one pixel asked for, so a node is also tested with a request smaller than
    // its extent.
    auto red = [](const CIImage& image, long x, long y) {
        return renderFloats(image, {static_cast<double>(x), static_cast<double>(y), 1, 1})
            ->at(x, y)[0];
    };
    // A whole-pixel move keeps values exactly.
    const CIImage moved = row.transformed(cg::CGAffineTransform::translation(10, -3));
    EXPECT_EQ(moved.extent(), cg::CGRect(10, -3, 4, 1));
    // Compared exactly: a whole-pixel move needs no interpolation, so even the last bit must
    // survive.
    EXPECT_EQ(red(moved, 12, -3), 0.4f);
    // Doubling samples between pixel centres; the edge pixel is clamped, not darkened.
    const CIImage doubled = row.transformed(cg::CGAffineTransform::scale(2, 1));
    EXPECT_EQ(doubled.extent(), cg::CGRect(0, 0, 8, 1));
    EXPECT_FLOAT_EQ(red(doubled, 0, 0), 0.0f);
    // Output pixel 1 has its centre at 1.5, or 0.75 in the source. That is a quarter of the way
    // from centre 0.5 (value 0) to centre 1.5 (value 0.2), which gives 0.05.
    EXPECT_FLOAT_EQ(red(doubled, 1, 0), 0.05f);
    EXPECT_FLOAT_EQ(red(doubled, 2, 0), 0.15f);
    // The centre 7.5 maps to 3.75, beyond the last source centre at 3.5, so the last pixel's value
    // is used as it is.
    EXPECT_FLOAT_EQ(red(doubled, 7, 0), 0.6f);
    // Halving averages neighbours with a triangle filter.
    const CIImage halved = row.transformed(cg::CGAffineTransform::scale(0.5, 1));
    EXPECT_EQ(halved.extent(), cg::CGRect(0, 0, 2, 1));
    // Output 0 centres on input 0.5: weights 1/8, 3/8, 3/8, 1/8 on pixels -1 (clamped to 0) to 2.
    EXPECT_NEAR(red(halved, 0, 0), 0.375 * 0.2 + 0.125 * 0.4, 1e-6);
    // Output 1 centres on source position 3, with weights 1/8, 3/8, 3/8, 1/8 on pixels 1 to 4.
    // Pixel 4 is clamped to 3, so the value 0.6 gets 3/8 + 1/8 = 0.5.
    EXPECT_NEAR(red(halved, 1, 0), 0.125 * 0.2 + 0.375 * 0.4 + 0.5 * 0.6, 1e-6);
    // The vertical flip and move back used for textures.
    const CIImage column = row.transformed(cg::CGAffineTransform::rotation(0)); // identity
    // A transform that changes nothing must give an image identical to the original, not a new
    // resampling step.
    EXPECT_TRUE(column.isIdenticalTo(row));
    // The mirror alone puts the row at x -4 to 0; the move by 4 afterwards brings it back to 0 to
    // 4.
    const CIImage mirrored = row.transformed(cg::CGAffineTransform::scale(-1, 1).concatenating(
        cg::CGAffineTransform::translation(4, 0)));
    EXPECT_EQ(mirrored.extent(), cg::CGRect(0, 0, 4, 1));
    EXPECT_EQ(red(mirrored, 0, 0), 0.6f);
    EXPECT_EQ(red(mirrored, 3, 0), 0.0f);
}

TEST(GeometryNodeTest, FlipsMoveEveryPixelExactlyAcrossTilesAndAMove) {
    // Larger than one tile, every pixel distinct; each flip lands at (5, -7) with its pixels
    // intact.
    constexpr std::size_t w = 300, h = 130;
    const cg::CGImage stored = makeBitmap(w, h, [](std::size_t x, std::size_t row) {
        return Pixel8{std::uint8_t(x), std::uint8_t(row), std::uint8_t(x * 7 + row), 255};
    });
    for (const auto& [a, d] : {std::pair{-1, 1}, std::pair{1, -1}, std::pair{-1, -1}}) {
        // A flip puts the picture on the negative side of its axis, so the move has to add the
        // size back. In x, -300 to 0 plus 305 gives 5 to 305; in y, -130 to 0 plus 123 gives -7 to
        // 123.
        const cg::CGAffineTransform flip = cg::CGAffineTransform::scale(a, d).concatenating(
            cg::CGAffineTransform::translation(a < 0 ? w + 5.0 : 5.0, d < 0 ? h - 7.0 : -7.0));
        const CIImage flipped = CIImage(stored).transformed(flip);
        ASSERT_EQ(flipped.extent(), cg::CGRect(5, -7, double(w), double(h))) << a << " " << d;
        auto out = CIContext().createCGImage(flipped, flipped.extent());
        ASSERT_TRUE(out);
        for (std::size_t row = 0; row < h; ++row)
            for (std::size_t x = 0; x < w; ++x)
                ASSERT_EQ(
                    describe(pixelAt(*out, x, row)),
                    describe(pixelAt(stored, a < 0 ? w - 1 - x : x, d < 0 ? h - 1 - row : row)))
                    << a << " " << d << " at " << x << ", " << row;
    }
}

TEST(GeometryNodeTest, ScalingToATargetSizeLandsOnWholePixels) {
    const CIImage image(makeBitmap(4032, 3, [](std::size_t, std::size_t) {
        return Pixel8{1, 2, 3, 255};
    }));
    const CIImage scaled =
        image.transformed(cg::CGAffineTransform::scale(1182.0 / 4032.0, 886.0 / 3.0));
    // In doubles, 4032 * (1182 / 4032) need not be exactly 1182, and integral() rounds outwards.
    // An excess left in the extent would add a whole column or row.
    EXPECT_EQ(scaled.extent().integral(), cg::CGRect(0, 0, 1182, 886));
}

TEST(GeometryNodeTest, OrientationsTurnTheStoredPictureUpright) {
    // A 3 x 2 picture with a distinct value per pixel, value = 10 * row + column (row 0 on top).
    const cg::CGImage stored = makeBitmap(3, 2, [](std::size_t x, std::size_t row) {
        // The digits name the place: 12 is row 1, column 2. A wrong pixel in a failure message
        // thus tells where it came from.
        return Pixel8{std::uint8_t(10 * row + x), 0, 0, 255};
    });
    // For each orientation: the upright size and the stored (column, row) shown at each upright
    // (column, row), from the EXIF definitions.
    struct Case {
        int orientation;
        // Orientations 5 to 8 swap the sides, so the 3 x 2 picture becomes 2 x 3.
        std::size_t width, height;
        std::function<std::pair<std::size_t, std::size_t>(std::size_t, std::size_t)> source;
    } cases[] = {
        {1, 3, 2,
         [](std::size_t x, std::size_t y) {
             return std::pair{x, y};
         }},
        {2, 3, 2,
         [](std::size_t x, std::size_t y) {
             return std::pair{2 - x, y};
         }},
        {3, 3, 2,
         [](std::size_t x, std::size_t y) {
             return std::pair{2 - x, 1 - y};
         }},
        {4, 3, 2,
         [](std::size_t x, std::size_t y) {
             return std::pair{x, 1 - y};
         }},
        {5, 2, 3,
         [](std::size_t x, std::size_t y) {
             return std::pair{y, x};
         }},
        {6, 2, 3,
         [](std::size_t x, std::size_t y) {
             // A quarter turn clockwise: the upright top left (0, 0) shows stored column 0, row 1,
             // the bottom left pixel with value 10.
             return std::pair{y, 1 - x};
         }},
        {7, 2, 3,
         [](std::size_t x, std::size_t y) {
             return std::pair{2 - y, 1 - x};
         }},
        {8, 2, 3,
         [](std::size_t x, std::size_t y) {
             // A quarter turn the other way: the upright top left shows stored column 2, row 0,
             // the top right pixel with value 2.
             return std::pair{2 - y, x};
         }},
    };
    for (const Case& c : cases) {
        const CIImage upright = CIImage(stored).oriented(c.orientation);
        // The turned picture must start at (0, 0) again, although a bare rotation or flip would
        // move it off the origin.
        EXPECT_EQ(upright.extent(), cg::CGRect(0, 0, double(c.width), double(c.height)))
            << c.orientation;
        auto out = CIContext().createCGImage(upright, upright.extent());
        ASSERT_TRUE(out) << c.orientation;
        for (std::size_t y = 0; y < c.height; ++y)
            for (std::size_t x = 0; x < c.width; ++x) {
                const auto [sx, sy] = c.source(x, y);
                EXPECT_EQ(pixelAt(*out, x, y)[0], 10 * sy + sx)
                    << "orientation " << c.orientation << " at " << x << ", " << y;
            }
    }
}

TEST(GeometryNodeTest, CropAndClampToExtent) {
    const CIImage image(makeBitmap(4, 4, [](std::size_t x, std::size_t row) {
        return Pixel8{std::uint8_t(x * 60), std::uint8_t(row * 60), 0, 255};
    }));
    const CIImage cropped = image.cropped({1, 1, 2, 2});
    EXPECT_EQ(cropped.extent(), cg::CGRect(1, 1, 2, 2));
    const CIImage clamped = cropped.clampedToExtent();
    EXPECT_TRUE(clamped.extent().isInfinite());
    // Clamping makes the extent infinite, so the render needs a rectangle of its own. This one
    // reaches well past the 2 x 2 crop on all four sides.
    auto out = CIContext().createCGImage(clamped, {-2, -2, 8, 8});
    ASSERT_TRUE(out);
    // Far corners repeat the cropped region's corner pixels.
    auto original = CIContext().createCGImage(image, image.extent());
    // The crop holds bitmap columns 1-2 and rows 1-2; far corners repeat its corners.
    EXPECT_EQ(pixelAt(*out, 0, 0), pixelAt(*original, 1, 1));
    EXPECT_EQ(pixelAt(*out, 7, 7), pixelAt(*original, 2, 2));
    EXPECT_EQ(pixelAt(*out, 7, 0), pixelAt(*original, 2, 1));
    // A fractional crop keeps the pixels whose centres are inside.
    const CIImage sliver = image.cropped({0.6, 0, 1.2, 1});
    // The extent from 0.6 to 1.8 rounds outwards to two pixels, though only the second has its
    // centre inside the crop. So an extent can include pixels that stay transparent.
    EXPECT_EQ(sliver.extent().integral(), cg::CGRect(0, 0, 2, 1));
    auto f = renderFloats(sliver, {0, 0, 2, 1});
    EXPECT_EQ(f->at(0, 0)[3], 0.0f); // centre 0.5 is outside [0.6, 1.8)
    EXPECT_EQ(f->at(1, 0)[3], 1.0f);
}

TEST(BitmapContextTest, DrawsBitmapsAndComposites) {
    auto context = cg::CGContext::makeBitmap(
        nullptr, 2, 2, 8, 8, cg::CGColorSpace::deviceRGB(),
        {cg::CGImageAlphaInfo::premultipliedLast, cg::CGImageByteOrderInfo::order32Big});
    ASSERT_TRUE(context);
    // ARGB bytes (a, r, g, b), premultiplied, as masks are built.
    std::vector<std::uint8_t> argb = {255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 0, 0};
    // The bytes describe an opaque white pixel at the top left, a half-transparent red one at the
    // bottom right, and two clear ones between them in memory.
    auto mask = cg::CGImage::create(
        2, 2, 8, 32, 8, cg::CGColorSpace::deviceRGB(),
        {cg::CGImageAlphaInfo::premultipliedFirst, cg::CGImageByteOrderInfo::order32Big}, argb);
    ASSERT_TRUE(mask);
    context->draw(*mask, {0, 0, 2, 2});
    // This pointer is read again after later draws, so the context's storage must stay in place
    // while it is drawn into.
    const std::uint8_t* d = context->data();
    EXPECT_EQ(describe({d[0], d[1], d[2], d[3]}), describe({255, 255, 255, 255}));
    // Bytes 12 to 15 are row 1, column 1. The stored order a, r, g, b = 128, 128, 0, 0 has become
    // r, g, b, a = 128, 0, 0, 128.
    EXPECT_EQ(describe({d[12], d[13], d[14], d[15]}), describe({128, 0, 0, 128}));
    // A second, opaque draw into the lower-left quarter only.
    auto blue = makeBitmap(1, 1, [](std::size_t, std::size_t) { return Pixel8{0, 0, 255, 255}; });
    context->draw(blue, {0, 0, 1, 1});
    // The context's y goes up while its memory starts with the top row, so the rectangle at the
    // origin lands in the second row.
    const std::uint8_t* lowerLeft = context->data() + context->bytesPerRow();
    EXPECT_EQ(describe({lowerLeft[0], lowerLeft[1], lowerLeft[2], lowerLeft[3]}),
              describe({0, 0, 255, 255}));
    auto image = context->makeImage();
    ASSERT_TRUE(image);
    // The pixel beside the blue one is unchanged, so the draw stayed inside its rectangle.
    EXPECT_EQ(pixelAt(*image, 1, 1), (Pixel8{128, 0, 0, 128}));
    // Scaled draws go through the renderer.
    context->draw(blue, {0, 0, 2, 2});
    // Bytes 4 to 7 are the top right pixel, which was clear until now. It turns blue only if the 1
    // x 1 bitmap is stretched over the whole 2 x 2 rectangle.
    EXPECT_EQ(describe({d[4], d[5], d[6], d[7]}), describe({0, 0, 255, 255}));
    {
        ci::testing::ScopedFailure failure(ci::testing::kBitmapContextFailure);
        EXPECT_FALSE(
            cg::CGContext::makeBitmap(nullptr, 2, 2, 8, 8, cg::CGColorSpace::deviceRGB(), {}));
    }
    // Two 4-byte pixels need 8 bytes per row, so a stride of 4 is refused.
    EXPECT_FALSE(cg::CGContext::makeBitmap(nullptr, 2, 2, 8, 4, cg::CGColorSpace::deviceRGB(), {}));
}

TEST(BitmapTest, RGBBytesMakeAnOpaqueImage) {
    std::vector<std::uint8_t> rgb = {10, 20, 30, 40, 50, 60};
    auto image = cg::CGImage::create(
        2, 1, 8, 24, 6, cg::CGColorSpace::deviceRGB(),
        {cg::CGImageAlphaInfo::none, cg::CGImageByteOrderInfo::orderDefault}, rgb);
    ASSERT_TRUE(image);
    auto out = CIContext().createCGImage(CIImage(*image), {0, 0, 2, 1});
    // The second pixel starts at byte 3, not 4, and gets an alpha of 255 since the source has
    // none.
    EXPECT_EQ(describe(pixelAt(*out, 1, 0)), describe({40, 50, 60, 255}));
    // Descriptions that the six bytes cannot satisfy give no image: here a 5-byte row is too short
    // for two 3-byte pixels, and the next two cases need 9 and 8 bytes of data.
    EXPECT_FALSE(cg::CGImage::create(2, 1, 8, 24, 5, cg::CGColorSpace::deviceRGB(),
                                     {cg::CGImageAlphaInfo::none}, rgb));
    EXPECT_FALSE(cg::CGImage::create(3, 1, 8, 24, 9, cg::CGColorSpace::deviceRGB(),
                                     {cg::CGImageAlphaInfo::none}, rgb));
    EXPECT_FALSE(cg::CGImage::create(2, 1, 8, 32, 8, cg::CGColorSpace::deviceRGB(),
                                     {cg::CGImageAlphaInfo::none}, rgb));
}

} // namespace
