// Colour spaces of real files: profiles read by the decoders and converted into the working
// space, labels written by the encoders that match the values, and the sRGB family left alone.
// The fixtures are made here: profiles by Little CMS, files by TurboJPEG and zlib directly, so
// that the decoders meet files they did not write themselves.
#include "platform/coreimage/cg_image_source.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "tests/platform/coreimage/image_fixtures.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <string>
#include <turbojpeg.h>
#include <vector>
#include <zlib.h>

namespace {

using namespace vx::testing;
using ci::Bytes;
using RGB = std::array<int, 3>;

// ---- Profiles, made by Little CMS ----

enum class Space { adobeRGB, displayP3 };

// Builds an RGB profile with a D65 white and hands the open handle to the caller, who must close
// it with cmsCloseProfile. Both branches pass one tone curve for all three channels and free it
// afterwards, which is allowed because Little CMS stores its own copy of the curve in the profile.
cmsHPROFILE makeProfile(Space space) {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    if (space == Space::adobeRGB) {
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
        // The exponent is the exact fraction 2.19921875, not 2.2.
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
        cmsFreeToneCurve(gamma);
        return p;
    }
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    // Parameters of Little CMS's parametric curve type 4, in the order g, a, b, c, d: the result
    // is (a·x + b)^g from d upwards and c·x below it. At x = 1 the sum a + b is 1.055 / 1.055, so
    // white stays exactly 1; at the join, 0.04045 / 12.92 gives about 0.00313.
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(curve);
    return p;
}

// Serialises in two passes: with a null buffer Little CMS only reports the size needed, and the
// second call fills a buffer of that size. The profile stays open and still belongs to the caller.
Bytes profileBytes(cmsHPROFILE p) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(p, out.data(), &size);
    return out;
}

// Owns the handle for just as long as it takes to serialise it, so tests that need only the bytes
// have nothing to close.
Bytes iccOf(Space space) {
    cmsHPROFILE p = makeProfile(space);
    Bytes bytes = profileBytes(p);
    cmsCloseProfile(p);
    return bytes;
}

Bytes srgbICC() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    Bytes bytes = profileBytes(p);
    cmsCloseProfile(p);
    return bytes;
}

// `colour` (8-bit) converted from one profile to another by Little CMS, as floats 0 to 255.
std::array<double, 3> convert(cmsHPROFILE from, cmsHPROFILE to, const std::array<double, 3>& c) {
    // The double formats take channels from 0 to 1, hence the division by 255 going in and the
    // multiplication coming out. Floating-point transforms do not clip, so a colour outside the
    // target gamut can come back below 0 or above 255, and a caller comparing with 8-bit output
    // has to clamp it. Both profiles remain open for the caller.
    cmsHTRANSFORM t =
        cmsCreateTransform(from, TYPE_RGB_DBL, to, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    double in[3] = {c[0] / 255, c[1] / 255, c[2] / 255}, out[3] = {};
    cmsDoTransform(t, in, out, 1);
    cmsDeleteTransform(t);
    return {out[0] * 255, out[1] * 255, out[2] * 255};
}

// ---- Files, made without the layer's encoders ----

// A JPEG of one colour at full quality, no chroma subsampling, with the profile in APP2.
Bytes jpegWithProfile(const RGB& colour, const Bytes& icc, std::size_t side = 16) {
    // Rows are packed without padding, which is what the pitch of 0 passed to tjCompress2 means.
    std::vector<std::uint8_t> pixels(side * side * 3);
    for (std::size_t i = 0; i < side * side; ++i)
        for (int c = 0; c < 3; ++c)
            pixels[i * 3 + c] = static_cast<std::uint8_t>(colour[c]);
    tjhandle h = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // A null buffer and a size of 0 let TurboJPEG allocate the output itself, so it has to be
    // released with tjFree once it has been copied.
    tjCompress2(h, pixels.data(), int(side), 0, int(side), TJPF_RGB, &jpeg, &size, TJSAMP_444, 100,
                0);
    // Only the two bytes of the start-of-image marker are copied first. The profile segment goes
    // straight after them and the rest of the compressed stream follows, so the compressed data
    // itself is not touched.
    Bytes out(jpeg, jpeg + 2);
    if (!icc.empty()) {
        // The segment length counts its own two bytes, the 12-byte signature, the two numbering
        // bytes and the profile, but not the marker FF E2. A 600-byte profile gives 616, written
        // as 02 68. The field has 16 bits and just one segment is written, so a profile can have
        // at most 65519 bytes.
        const std::size_t length = 2 + 12 + 2 + icc.size();
        out.insert(out.end(), {0xFF, 0xE2, std::uint8_t(length >> 8), std::uint8_t(length)});
        // The array has 12 elements because the terminating zero is part of the signature in the
        // file.
        const char signature[] = "ICC_PROFILE";
        out.insert(out.end(), signature, signature + 12);
        // Segment 1 of 1: the numbering starts at one, and a reader uses it to put a split profile
        // together.
        out.insert(out.end(), {1, 1});
        out.insert(out.end(), icc.begin(), icc.end());
    }
    out.insert(out.end(), jpeg + 2, jpeg + size);
    tjFree(jpeg);
    tjDestroy(h);
    return out;
}

// Appends one PNG chunk: big-endian length, type, data, checksum. The length counts the data
// alone, so an empty chunk such as IEND still takes 12 bytes.
void chunk(Bytes& png, const char* type, const Bytes& data) {
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    png.insert(png.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                           std::uint8_t(n)});
    // The checksum covers the type and the data but not the length, so these two are joined in one
    // buffer before crc32 runs over it.
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
    png.insert(png.end(), {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8),
                           std::uint8_t(crc)});
}

// compressBound gives the worst-case size for the buffer, and compress then overwrites size with
// the number of bytes really used. Without the resize the chunk would carry unused bytes after the
// end of the zlib stream.
Bytes deflate(const Bytes& data) {
    uLongf size = compressBound(data.size());
    Bytes out(size);
    compress(out.data(), &size, data.data(), data.size());
    out.resize(size);
    return out;
}

Bytes be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// What a PNG fixture says of its colour.
struct PNGLabel {
    // When empty, no iCCP chunk is written.
    Bytes icc;                       // iCCP
    // Zero leaves the chunk out. 45455 stands for 0.45455, that is 1/2.2, and 100000 for 1.0.
    std::uint32_t gamma = 0;         // gAMA, times 100000
    bool srgbChromaticities = false; // cHRM
};

// An 8-bit RGB PNG of one colour with the label's chunks.
Bytes pngWith(const RGB& colour, const PNGLabel& label, std::size_t side = 16) {
    // The fixed eight-byte PNG signature, which has to come before the first chunk.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header = be32(std::uint32_t(side));
    const Bytes height = be32(std::uint32_t(side));
    header.insert(header.end(), height.begin(), height.end());
    // Bit depth 8 and colour type 2 (RGB without alpha), then the standard compression and filter
    // methods and no interlacing.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", header);
    if (!label.icc.empty()) {
        // An iCCP chunk starts with a profile name ended by a zero byte. The second zero is the
        // compression method, and the zlib stream follows directly.
        Bytes iccp = {'f', 'i', 'x', 't', 'u', 'r', 'e', 0, 0};
        const Bytes compressed = deflate(label.icc);
        iccp.insert(iccp.end(), compressed.begin(), compressed.end());
        chunk(png, "iCCP", iccp);
    }
    if (label.gamma)
        chunk(png, "gAMA", be32(label.gamma));
    if (label.srgbChromaticities) {
        Bytes c;
        // Pairs of x and y times 100000, in the order PNG prescribes: white point, red, green,
        // blue. The first pair is therefore 0.3127, 0.3290.
        for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) {
            const Bytes b = be32(v);
            c.insert(c.end(), b.begin(), b.end());
        }
        chunk(png, "cHRM", c);
    }
    Bytes raw;
    for (std::size_t y = 0; y < side; ++y) {
        // Each row begins with a filter type; 0 means that the bytes are stored as they are. At
        // the default side of 16 a row takes 1 + 48 bytes.
        raw.push_back(0);
        for (std::size_t x = 0; x < side; ++x)
            for (int k = 0; k < 3; ++k)
                raw.push_back(std::uint8_t(colour[k]));
    }
    // PNG requires the colour chunks to stand before the image data, so IDAT is added only after
    // all of the label's chunks.
    chunk(png, "IDAT", deflate(raw));
    chunk(png, "IEND", {});
    return png;
}

// ---- Reading back ----

// The middle pixel rendered in `space` (8-bit, opaque images).
RGB middle(const ci::CIImage& image, const cg::CGColorSpace& space = cg::CGColorSpace::sRGB()) {
    // Renders a single pixel, so the result shows the conversion into the given space without the
    // rest of the picture. For a 16 x 16 image the middle is 8, 8, well away from the edges. A
    // failed render gives -1 in each channel, a value that no real pixel can have.
    const cg::CGRect e = image.extent();
    auto bitmap = ci::CIContext().createCGImage(
        image, {std::floor(e.midX()), std::floor(e.midY()), 1, 1}, ci::CIFormat::RGBA8, space);
    if (!bitmap)
        return {-1, -1, -1};
    return {bitmap->row(0)[0], bitmap->row(0)[1], bitmap->row(0)[2]};
}

// Each difference is rounded to a whole number before the largest is taken, so a limit of 2 admits
// anything below 2.5.
int largestDifference(const RGB& a, const std::array<double, 3>& b) {
    int d = 0;
    for (int c = 0; c < 3; ++c)
        d = std::max(d, int(std::lround(std::abs(a[c] - b[c]))));
    return d;
}

std::string describe(const RGB& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
           ")";
}

// sRGB reds well inside sRGB's gamut, so that every space can hold them.
constexpr std::array<double, 3> kRed{200, 40, 50};
constexpr std::array<double, 3> kDarkRed{120, 20, 30};

TEST(ColorManagementTest, TaggedWideGamutFilesComeOutAsTheirColoursInSRGB) {
    struct Case {
        const char* name;
        Space space;
        bool png;
        std::array<double, 3> srgbColour;
    };
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Each space is met once in JPEG and once in PNG, with a different red each time.
    for (const Case c : {Case{"adobeJPEG", Space::adobeRGB, false, kRed},
                         Case{"adobePNG", Space::adobeRGB, true, kDarkRed},
                         Case{"p3JPEG", Space::displayP3, false, kDarkRed},
                         Case{"p3PNG", Space::displayP3, true, kRed}}) {
        SCOPED_TRACE(c.name);
        cmsHPROFILE profile = makeProfile(c.space);
        // The file holds the colour's own numbers in its space.
        const std::array<double, 3> inSpace = convert(srgb, profile, c.srgbColour);
        // The file can hold only whole numbers, so the converted colour is rounded here. The
        // expected colour is then computed back from these rounded numbers, which keeps the
        // fixture's own rounding from counting against the decoder.
        const RGB raw{int(std::lround(inSpace[0])), int(std::lround(inSpace[1])),
                      int(std::lround(inSpace[2]))};
        const std::array<double, 3> expected =
            convert(profile, srgb, {double(raw[0]), double(raw[1]), double(raw[2])});
        cmsCloseProfile(profile);
        // Shows that the test can fail: if the stored numbers were close to the sRGB ones, a
        // decoder that ignored the profile would stay within the limits below.
        ASSERT_GT(largestDifference(raw, expected), 8) << "the fixture's numbers must differ";

        const Bytes icc = iccOf(c.space);
        const Bytes file = c.png ? pngWith(raw, {icc}) : jpegWithProfile(raw, icc);
        auto image = ci::CIImage::fromData(file);
        ASSERT_TRUE(image);
        ASSERT_TRUE(image->colorSpace());
        EXPECT_EQ(image->colorSpace()->kind(), c.space == Space::adobeRGB
                                                   ? cg::CGColorSpace::Kind::adobeRGB1998
                                                   : cg::CGColorSpace::Kind::displayP3);

        const RGB shown = middle(*image);
        EXPECT_LE(largestDifference(shown, expected), 2)
            << "rendered " << describe(shown) << " from " << describe(raw);

        // Every sRGB output carries the same colour: PNG (the cloud request), JPEG (the photo
        // library's writes, with the original's EXIF, whose colour-space entry then says sRGB).
        const ci::CIContext context;
        auto png = context.pngRepresentation(*image, ci::CIFormat::RGBA8, cg::CGColorSpace::sRGB());
        // 65535 is EXIF's value for an uncalibrated colour space. It is planted here so that a
        // writer copying the original's EXIF unchanged would be caught.
        const ci::CIImage withExif =
            image->settingProperties({{"{Exif}", {{"ColorSpace", 65535}}}});
        auto jpeg = context.jpegRepresentation(withExif, cg::CGColorSpace::sRGB(), {1.0});
        ASSERT_TRUE(jpeg);
        // 1 is EXIF's code for sRGB, the space in which this JPEG was asked for.
        EXPECT_EQ(cg::CGImageSource::create(*jpeg)->properties()["{Exif}"]["ColorSpace"], 1);
        ASSERT_TRUE(png && jpeg);
        // Both outputs go through the decoder again, so the label and the numbers are checked
        // together. The limit is one step wider than for the direct render, since the values have
        // been rounded to 8 bits, and for the JPEG also compressed, once more.
        for (const Bytes* output : {&*png, &*jpeg}) {
            auto decoded = ci::CIImage::fromData(*output);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->colorSpace()->kind(), cg::CGColorSpace::Kind::sRGB);
            const RGB bytes = middle(*decoded);
            EXPECT_LE(largestDifference(bytes, expected), 3)
                << "written " << describe(bytes) << " from " << describe(raw);
        }
    }
    // Every case converts with this profile, so it is closed only after the loop.
    cmsCloseProfile(srgb);
}

TEST(ColorManagementTest, ColoursOutsideSRGBSurviveTheWorkingSpace) {
    // A green that Display P3 holds and sRGB cannot.
    const RGB green{0, 230, 0};
    auto image = ci::CIImage::fromData(pngWith(green, {iccOf(Space::displayP3)}));
    ASSERT_TRUE(image);
    // Rendering back into Display P3 returns the file's own numbers only if nothing on the way cut
    // the colour down to sRGB's gamut; a clipped green could not get back to 0, 230, 0.
    const RGB back = middle(*image, cg::CGColorSpace::displayP3());
    EXPECT_LE(largestDifference(back, {0, 230, 0}), 1) << describe(back);
    // In sRGB it is clipped: the nearest that sRGB can show, not the numbers relabelled.
    cmsHPROFILE p3 = makeProfile(Space::displayP3), srgb = cmsCreate_sRGBProfile();
    std::array<double, 3> expected = convert(p3, srgb, {0, 230, 0});
    cmsCloseProfile(p3);
    cmsCloseProfile(srgb);
    // convert leaves values beyond the range as they are, while an 8-bit render can only stop at 0
    // or 255. Clamping each channel gives the same result to compare with.
    for (double& v : expected)
        v = std::clamp(v, 0.0, 255.0);
    const RGB clipped = middle(*image);
    EXPECT_LE(largestDifference(clipped, expected), 1) << describe(clipped);
    // In sRGB this green needs a red below zero, so clipping must leave exactly 0, without the
    // tolerance allowed above.
    EXPECT_EQ(clipped[0], 0) << describe(clipped);

    // Kept in its own space, the file keeps it too.
    const Bytes heif = ci::CIContext().encodeHEIF(*image, cg::CGColorSpace::displayP3(), {0.95});
    // The limit below is 4 and not 1 because HEIF at quality 0.95 is lossy.
    auto decoded = ci::CIImage::fromData(heif);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->colorSpace()->kind(), cg::CGColorSpace::Kind::displayP3);
    EXPECT_LE(largestDifference(middle(*decoded, cg::CGColorSpace::displayP3()), {0, 230, 0}), 4);
}

TEST(ColorManagementTest, EncodersLabelTheValuesTheyWrite) {
    // One sRGB colour written in each space by each encoder reads back as the same colour in
    // sRGB: the label matches the values (linear values under an sRGB label would come back
    // far darker).
    const RGB colour{180, 90, 60};
    const ci::CIImage source(makeBitmap(16, 16, [&](std::size_t, std::size_t) {
        return Pixel8{std::uint8_t(colour[0]), std::uint8_t(colour[1]), std::uint8_t(colour[2]),
                      255};
    }));
    struct Target {
        const char* name;
        cg::CGColorSpace space;
    };
    const Target targets[] = {{"sRGB", cg::CGColorSpace::sRGB()},
                              {"linearSRGB", cg::CGColorSpace::linearSRGB()},
                              {"displayP3", cg::CGColorSpace::displayP3()},
                              {"adobeRGB", cg::CGColorSpace::adobeRGB1998()}};
    const ci::CIContext context;
    for (const Target& t : targets) {
        // Every space is paired with every format, since each encoder attaches its label in its
        // own way.
        for (const std::string format : {"png", "jpeg", "heif"}) {
            SCOPED_TRACE(std::string(t.name) + " " + format);
            // Where no HEIF encoder is present just these combinations are left out; PNG and JPEG
            // are still checked.
            if (format == "heif" && !ci::heifEncoderAvailable())
                continue;
            const Bytes data = format == "png"    ? context.encodePNG(source, t.space)
                               : format == "jpeg" ? context.encodeJPEG(source, t.space, {1.0})
                                                  : context.encodeHEIF(source, t.space, {0.95});
            auto decoded = ci::CIImage::fromData(data);
            ASSERT_TRUE(decoded);
            ASSERT_TRUE(decoded->colorSpace());
            // The right kind alone proves little, as the values could still belong to another
            // space. The render below goes through this label into sRGB and so tests the two
            // against each other: red 180 is about 116 in linear form, and that is what would come
            // back if linear values were labelled sRGB.
            EXPECT_EQ(decoded->colorSpace()->kind(), t.space.kind());
            const RGB back = middle(*decoded);
            EXPECT_LE(
                largestDifference(back, {double(colour[0]), double(colour[1]), double(colour[2])}),
                format == "heif" ? 5 : 2)
                << describe(back);
        }
    }
}

TEST(ColorManagementTest, SRGBFilesOfEveryLabelAreReadAsSRGBAndPassThroughUnchanged) {
    // Untagged, tagged with an sRGB profile, or marked sRGB by gAMA 1/2.2 and sRGB's
    // chromaticities: all sRGB, with no conversion, so each byte comes back as it was.
    const RGB colour{201, 37, 90};
    struct Case {
        const char* name;
        Bytes file;
    };
    // The last two cases differ only in the chromaticities: a gamma of 45455 without them must
    // also be read as sRGB.
    const Case cases[] = {
        {"untaggedJPEG", jpegWithProfile(colour, {})},
        {"sRGBProfileJPEG", jpegWithProfile(colour, srgbICC())},
        {"untaggedPNG", pngWith(colour, {})},
        {"sRGBProfilePNG", pngWith(colour, {srgbICC()})},
        {"gammaAndChromaticitiesPNG", pngWith(colour, {{}, 45455, true})},
        {"gammaAlonePNG", pngWith(colour, {{}, 45455, false})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = ci::CIImage::fromData(c.file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->colorSpace()->kind(), cg::CGColorSpace::Kind::sRGB);
        // The reference is the decoded byte and not the colour given to the fixture, because JPEG
        // may shift a value slightly even at full quality, and only the absence of a colour
        // conversion is tested here. The pixel is the first of row 8; in a picture of one colour
        // the column makes no difference.
        auto bitmap = cg::CGImageSource::create(c.file)->createImage();
        const RGB stored{bitmap.row(8)[0], bitmap.row(8)[1], bitmap.row(8)[2]};
        EXPECT_EQ(middle(*image), stored) << "an sRGB pixel must pass through as the same byte";
    }
}

TEST(ColorManagementTest, PNGGammaOtherThanSRGBsIsApplied) {
    // gAMA 1.0: the stored numbers are light intensities, so mid-grey 128 is sRGB 188.
    auto image = ci::CIImage::fromData(pngWith({128, 128, 128}, {{}, 100000, true}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->colorSpace()->kind(), cg::CGColorSpace::Kind::linearSRGB);
    EXPECT_LE(largestDifference(middle(*image), {188, 188, 188}), 1);
}

TEST(ColorManagementTest, ProfilesThatCannotBeUsedLeaveTheFileInSRGB) {
    // Half a profile still begins like one, but the size stated in its header no longer agrees
    // with the bytes present.
    Bytes truncated = iccOf(Space::displayP3);
    truncated.resize(truncated.size() / 2);
    // One repeated byte, so nothing in it can match the signature that an ICC header must contain.
    Bytes garbage(600, 0x5A);
    cmsHPROFILE grayProfile = cmsCreateGrayProfile(cmsD50_xyY(), nullptr);
    Bytes gray;
    // A grey profile is well formed but describes one channel, so it cannot apply to RGB pixels.
    // The earlier handle is closed before it is replaced, which leaves exactly one to close
    // afterwards.
    if (cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2)) {
        cmsCloseProfile(grayProfile);
        grayProfile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
        gray = profileBytes(grayProfile);
    }
    cmsCloseProfile(grayProfile);
    for (const Bytes* icc : {&truncated, &garbage, &gray}) {
        EXPECT_FALSE(cg::CGColorSpace::withICCData(*icc));
        // Each bad profile is tried in both containers, since JPEG and PNG carry it differently.
        // The image must still open, and count as sRGB just like an untagged file.
        for (const Bytes& file :
             {jpegWithProfile({10, 200, 30}, *icc), pngWith({10, 200, 30}, {*icc})}) {
            auto image = ci::CIImage::fromData(file);
            ASSERT_TRUE(image) << "a bad profile must not make the image unreadable";
            EXPECT_EQ(image->colorSpace()->kind(), cg::CGColorSpace::Kind::sRGB);
        }
    }
    // A profile of the same space twice is the same space.
    EXPECT_EQ(cg::CGColorSpace::withICCData(iccOf(Space::displayP3)),
              cg::CGColorSpace::displayP3());
    // Guards the comparison above, which would also pass if all spaces compared equal.
    EXPECT_NE(cg::CGColorSpace::displayP3(), cg::CGColorSpace::adobeRGB1998());
}

// ---- Read back by libjpeg's own tool ----

TEST(ColorManagementTest, LibjpegsToolFindsTheProfileOfAWideGamutJPEG) {
    // The shell's command -v returns a non-zero status when the tool is not found. The test is
    // then skipped, because a missing tool says nothing about the encoder.
    if (std::system("command -v djpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "djpeg (Debian's libjpeg-turbo-progs) is not installed";
    vx::testing::TempDir dir;
    const ci::CIImage source(makeBitmap(16, 16, [](std::size_t, std::size_t) {
        return Pixel8{200, 40, 50, 255};
    }));
    const Bytes jpeg = ci::CIContext().encodeJPEG(source, cg::CGColorSpace::displayP3());
    {
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before djpeg opens it.
        std::ofstream(dir / "p3.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    }
    // The single quotes keep a path containing spaces together as one argument. With -icc, djpeg
    // saves the embedded profile to the named file beside the decoded picture.
    const std::string command = "djpeg -icc '" + (dir / "p3.icc").string() + "' -outfile '" +
                                (dir / "p3.ppm").string() + "' '" + (dir / "p3.jpg").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir / "p3.icc", std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them this line would
    // declare a function instead of reading the file.
    const Bytes extracted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The comparison is byte for byte, so a wrong segment length or a damaged signature in the
    // encoder's output would show up here, as seen by a reader independent of this layer.
    EXPECT_EQ(extracted, cg::CGColorSpace::displayP3().copyICCData());
    auto space = cg::CGColorSpace::withICCData(extracted);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->kind(), cg::CGColorSpace::Kind::displayP3);
}

} // namespace
