// The shared image helpers: JPEG with the orientation reset, PNG data, the alpha threshold and
// the opaque bounds of a mask.
#include "pipeline/photos/core_image_helpers.h"
#include "platform/coreimage/cg_image_source.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/failure_injection.h"
#include "services/general_error.h"
#include "tests/platform/coreimage/image_fixtures.h"
#include "tests/support/recording_analytics.h"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace vx::testing;
using ci::CIImage;

// Rows are counted from the top but the bounds from the bottom. The block covers rows 2 to 4 of
// 20, so its lower edge is at 20 - 5 = 15 and its height is 3; columns 3 to 9 give x 3 and width
// 7.
TEST(FindOpaqueBoundsTest, BoundsAreInTheRoundedExtentWithABottomLeftOrigin) {
    struct Case {
        const char* name;
        std::size_t width, height;
        std::function<bool(std::size_t, std::size_t)> on; // column, row from the top
        std::optional<cg::CGRect> bounds;
    } cases[] = {
        {"top-left pixel", 100, 100, [](auto x, auto row) { return x == 0 && row == 0; },
         cg::CGRect{0, 99, 1, 1}},
        {"bottom-left pixel", 100, 100, [](auto x, auto row) { return x == 0 && row == 99; },
         cg::CGRect{0, 0, 1, 1}},
        {"transparent", 100, 100, [](auto, auto) { return false; }, std::nullopt},
        {"opaque", 100, 50, [](auto, auto) { return true; }, cg::CGRect{0, 0, 100, 50}},
        {"block", 30, 20, [](auto x, auto row) { return x >= 3 && x < 10 && row >= 2 && row < 5; },
         cg::CGRect{3, 15, 7, 3}},
    };
    for (const Case& c : cases) {
        const CIImage mask = makeMask(c.width, c.height, c.on);
        EXPECT_EQ(vx::findOpaqueBounds(mask), c.bounds) << c.name;
        // Moving the mask away from the origin does not move its bounds.
        EXPECT_EQ(
            vx::findOpaqueBounds(mask.transformed(cg::CGAffineTransform::translation(40, -7))),
            c.bounds)
            << c.name << " moved";
    }
    // Any alpha above zero counts.
    const CIImage faint(makeBitmap(4, 4, [](std::size_t x, std::size_t row) {
        // Row 1 of 4 from the top is y = 4 - 1 - 1 = 2 from the bottom, hence the expected
        // rectangle at (2, 2).
        return x == 2 && row == 1 ? Pixel8{0, 0, 0, 1} : Pixel8{0, 0, 0, 0};
    }));
    EXPECT_EQ(vx::findOpaqueBounds(faint), (cg::CGRect{2, 2, 1, 1}));
    EXPECT_FALSE(vx::findOpaqueBounds(CIImage::empty()));
    // A constant colour that has not been cropped has an infinite extent, so there are no finite
    // bounds to give, opaque though it is.
    EXPECT_FALSE(vx::findOpaqueBounds(CIImage::constantColor(ci::CIColor::white())));
    // Comes last because it stays in force to the end of the test. The mask below is opaque
    // everywhere, so only the failed render can explain an empty answer.
    ci::testing::ScopedFailure failure(ci::testing::kRenderFailure);
    EXPECT_FALSE(vx::findOpaqueBounds(makeMask(4, 4, [](auto, auto) { return true; })));
}

// The first pixel goes from alpha 10 to 255 while its colour stays 7, 3, 10: the bytes are not
// rescaled to suit the new alpha. The second pixel, at 9, falls just short and becomes clear.
TEST(ThresholdAlphaTest, AlphaAtOrAboveTheThresholdBecomesOpaqueAndColourBytesStay) {
    // Alpha 10 and 9 under threshold 10, premultiplied colour bytes that must not change.
    const CIImage image(makeBitmap(3, 1, [](std::size_t x, std::size_t) {
        if (x == 0)
            return Pixel8{7, 3, 10, 10};
        if (x == 1)
            return Pixel8{9, 1, 0, 9};
        return Pixel8{0, 0, 0, 0};
    }));
    auto thresholded = vx::thresholdAlpha(image, 10);
    ASSERT_TRUE(thresholded);
    EXPECT_EQ(thresholded->extent(), cg::CGRect(0, 0, 3, 1));
    std::uint8_t bytes[12];
    // One row of 3 pixels at 4 bytes each, so 12 is both the row length and the size of the
    // buffer.
    ASSERT_TRUE(ci::CIContext().render(*thresholded, bytes, 12, {0, 0, 3, 1}, ci::CIFormat::RGBA8,
                                       cg::CGColorSpace::deviceRGB()));
    EXPECT_EQ(describe({bytes[0], bytes[1], bytes[2], bytes[3]}), describe({7, 3, 10, 255}));
    // Bytes 7 and 11 are the alphas of the second and third pixels; their colours are not checked
    // here.
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(bytes[11], 0);
}

TEST(ThresholdAlphaTest, TheResultStartsAtTheOriginOfTheRoundedExtent) {
    // The crop runs from 10.5 to 109.5 across and from 20.2 to 70.2 up, which rounds outwards to
    // 10 to 110 and 20 to 71, or 100 x 51. Only 99 columns and 50 rows have their pixel centres
    // inside the crop, which is why the opaque bounds further down are one smaller each way.
    const CIImage mask = CIImage::constantColor({1, 1, 1, 0.5}).cropped({10.5, 20.2, 99.0, 50.0});
    EXPECT_EQ(mask.extent().integral(), cg::CGRect(10, 20, 100, 51));
    auto thresholded = vx::thresholdAlpha(mask, 10);
    ASSERT_TRUE(thresholded);
    EXPECT_EQ(thresholded->extent(), cg::CGRect(0, 0, 100, 51));
    // Half alpha passes threshold 10; the rounded-out edges, outside the crop, stay clear.
    EXPECT_EQ(vx::findOpaqueBounds(*thresholded), (cg::CGRect{0, 0, 99, 50}));
    // Both an empty image and a bitmap context that cannot be made give an empty result rather
    // than an exception.
    EXPECT_FALSE(vx::thresholdAlpha(CIImage::empty(), 10));
    ci::testing::ScopedFailure failure(ci::testing::kBitmapContextFailure);
    EXPECT_FALSE(vx::thresholdAlpha(mask, 10));
}

// The top-level orientation is set to 1 even when it was absent. The TIFF entry is changed only
// where a TIFF dictionary exists: none is added, and a value of another kind is left alone.
TEST(JPEGHelpersTest, ResettingTheOrientationTouchesTheTopLevelAndAnExistingTIFFDictionary) {
    struct Case {
        const char* name;
        ci::ImageProperties in, out;
    } cases[] = {
        {"both",
         {{"Orientation", 6}, {"{TIFF}", {{"Orientation", 6}, {"Make", "Phone"}}}},
         {{"Orientation", 1}, {"{TIFF}", {{"Orientation", 1}, {"Make", "Phone"}}}}},
        {"no TIFF",
         {{"Orientation", 6}, {"{Exif}", {{"FNumber", 1.8}}}},
         {{"Orientation", 1}, {"{Exif}", {{"FNumber", 1.8}}}}},
        {"TIFF of another kind",
         {{"Orientation", 8}, {"{TIFF}", "text"}},
         {{"Orientation", 1}, {"{TIFF}", "text"}}},
        {"nothing", ci::ImageProperties::object(), {{"Orientation", 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vx::resettingOrientation(c.in), c.out) << c.name;

    // The written file states orientation 1 in both places and keeps the other entries.
    const CIImage image(makeBitmap(8, 6, [](std::size_t x, std::size_t) {
        // x is at most 7, so the red value reaches 210 and fits in a byte.
        return Pixel8{std::uint8_t(x * 30), 9, 9, 255};
    }));
    // The properties passed in say orientation 6, so a value copied through unchanged would show
    // in the checks below.
    auto data = vx::jpegDataResettingOrientation(image, cases[0].in);
    ASSERT_TRUE(data);
    const ci::ImageProperties read = cg::CGImageSource::create(*data)->properties();
    EXPECT_EQ(read["Orientation"], 1);
    EXPECT_EQ(read["{TIFF}"]["Orientation"], 1);
    EXPECT_EQ(read["{TIFF}"]["Make"], "Phone");
    // Orientation 6 is a quarter turn and would make the decoded extent 6 x 8; with 1 in the file
    // it stays 8 x 6 even though the decoder is asked to apply it.
    auto decoded = CIImage::fromData(*data, {.applyOrientationProperty = true});
    EXPECT_EQ(decoded->extent(), cg::CGRect(0, 0, 8, 6)); // not turned
}

TEST(JPEGHelpersTest, JPEGDataKeepsTheImagesOwnPropertiesAndFailsWithoutAColourSpace) {
    const CIImage image =
        CIImage(makeBitmap(4, 4, [](auto, auto) {
            return Pixel8{1, 2, 3, 255};
        })).settingProperties({{"{Exif}", {{"DateTimeOriginal", "2020:01:01 00:00:00"}}}});
    // No properties are passed here, so the date read back can only have come from the image
    // itself.
    auto data = vx::jpegData(image);
    ASSERT_TRUE(data);
    EXPECT_EQ(cg::CGImageSource::create(*data)->properties()["{Exif}"]["DateTimeOriginal"],
              "2020:01:01 00:00:00");
    {
        // Each failure has its own block, so the colour space works again by the time the encoder
        // is made to fail.
        ci::testing::ScopedFailure failure(ci::testing::kColorSpaceFailure);
        EXPECT_FALSE(vx::jpegData(image));
    }
    {
        ci::testing::ScopedFailure failure(ci::testing::kJPEGEncoderFailure);
        EXPECT_FALSE(vx::jpegDataResettingOrientation(image, {}));
    }
    EXPECT_FALSE(vx::jpegData(CIImage::empty()));
}

TEST(PNGDataTest, GivesRGBA8SRGBOrTheFailureMessageReportedOnce) {
    const CIImage image = CIImage::constantColor({0.2, 0.4, 0.6, 1}).cropped({0, 0, 5, 3});
    const ci::Bytes data = vx::pngData(image);
    // A PNG begins with an 8-byte signature and a 25-byte header chunk, 33 bytes in all. This must
    // hold before the bytes at 24 and 25 are read.
    ASSERT_GE(data.size(), 33u);
    EXPECT_EQ(0, std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(data[24], 8); // bit depth
    EXPECT_EQ(data[25], 6); // colour type RGBA
    EXPECT_EQ(cg::CGImageSource::create(data)->properties()["ProfileName"], "sRGB IEC61966-2.1");
    auto decoded = CIImage::fromData(data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->extent(), cg::CGRect(0, 0, 5, 3));

    const std::string points[] = {std::string(ci::testing::kColorSpaceFailure),
                                  std::string(ci::testing::kRenderFailure),
                                  std::string(ci::testing::kPNGEncoderFailure)};
    // Whichever step fails, the caller sees the same message, so the message alone does not tell
    // the three apart.
    for (const std::string& point : points) {
        // Created anew for each point and before the call, so that it records the report of this
        // failure alone.
        RecordingAnalyticsClients clients;
        ci::testing::ScopedFailure failure(point);
        try {
            vx::pngData(image);
            ADD_FAILURE() << point;
        } catch (const vx::GeneralError& e) {
            EXPECT_EQ(e.message(), "Failed to create PNG data from CIImage") << point;
        }
        // Reported once, when made.
        EXPECT_THAT(clients.calls("product.captureException"),
                    ::testing::ElementsAre(::testing::Field(
                        &RecordedCall::name, "Failed to create PNG data from CIImage")))
            << point;
    }
    // An image with nothing in it throws as well, with no failure injected.
    EXPECT_THROW(vx::pngData(CIImage::empty()), vx::GeneralError);
}

// Unlike pngData, which throws and reports, the JPEG functions return an empty result and leave
// any reporting to their caller.
TEST(JPEGHelpersTest, NothingIsReportedWhenTheJPEGOperationsAnswerNothing) {
    // Must exist before the calls below for a report to be recorded, and the last check allows no
    // call to any of the clients.
    RecordingAnalyticsClients clients;
    ci::testing::ScopedFailure failure(ci::testing::kJPEGEncoderFailure);
    const CIImage image = CIImage::constantColor({0.2, 0.4, 0.6, 1}).cropped({0, 0, 5, 3});
    EXPECT_FALSE(vx::jpegData(image));
    EXPECT_FALSE(vx::jpegDataResettingOrientation(image, {}));
    EXPECT_TRUE(clients.calls().empty());
}

} // namespace
