// PNG, JPEG and HEIF: round trips, properties, orientation, and bad input of every kind.
#include "platform/coreimage/cg_image_source.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/image_error.h"
#include "platform/coreimage/internal/codecs.h"
#include "tests/platform/coreimage/image_fixtures.h"
#include "tests/support/sample_photos.h"
#include "tests/support/temp_dir.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace vx::testing;
using ci::Bytes;
using ci::CIContext;
using ci::CIImage;

// A smooth picture with some detail, which lossy codecs keep well.
CIImage gradient(std::size_t w = 96, std::size_t h = 64, std::uint8_t alpha = 255) {
    return CIImage(makeBitmap(
        w, h,
        [&](std::size_t x, std::size_t row) {
            const double r = 255.0 * x / (w - 1), g = 255.0 * row / (h - 1);
            const double b = 128 + 100 * std::sin(x * 0.1) * std::cos(row * 0.13);
            auto premul = [&](double v) { return std::uint8_t(std::lround(v * alpha / 255.0)); };
            return Pixel8{premul(r), premul(g), premul(b), alpha};
        },
        cg::CGImageAlphaInfo::premultipliedLast));
}

struct Difference {
    double mean = 0;
    int max = 0;
};

Difference compare(const cg::CGImage& a, const cg::CGImage& b) {
    Difference d;
    double total = 0;
    for (std::size_t row = 0; row < a.height(); ++row)
        for (std::size_t x = 0; x < a.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                const int diff = std::abs(int(pixelAt(a, x, row)[c]) - int(pixelAt(b, x, row)[c]));
                total += diff;
                d.max = std::max(d.max, diff);
            }
    d.mean = total / (a.width() * a.height() * 4.0);
    return d;
}

Bytes encode(const std::string& format, const CIImage& image) {
    const CIContext context;
    if (format == "png")
        return context.encodePNG(image, cg::CGColorSpace::sRGB());
    if (format == "jpeg")
        return context.encodeJPEG(image, cg::CGColorSpace::sRGB());
    return context.encodeHEIF(image, cg::CGColorSpace::sRGB(), {0.95});
}

TEST(CodecTest, EncodedImagesDecodeWithinCodecError) {
    struct Case {
        std::string format;
        double meanLimit;
        int maxLimit;
    } cases[] = {{"png", 0, 0}, {"jpeg", 2.0, 24}, {"heif", 2.5, 32}};
    const CIImage image = gradient();
    auto original = CIContext().createCGImage(image, image.extent());
    for (const Case& c : cases) {
        if (c.format == "heif" && !ci::heifEncoderAvailable())
            continue;
        const Bytes data = encode(c.format, image);
        auto decoded = CIImage::fromData(data);
        ASSERT_TRUE(decoded) << c.format;
        EXPECT_EQ(decoded->extent(), image.extent()) << c.format;
        auto back = CIContext().createCGImage(*decoded, decoded->extent());
        ASSERT_TRUE(back) << c.format;
        const Difference d = compare(*original, *back);
        EXPECT_LE(d.mean, c.meanLimit) << c.format;
        EXPECT_LE(d.max, c.maxLimit) << c.format;
        // Re-encoding the decoded image stays within the same error.
        auto again = CIImage::fromData(encode(c.format, *decoded));
        ASSERT_TRUE(again) << c.format;
        EXPECT_LE(compare(*original, *CIContext().createCGImage(*again, again->extent())).mean,
                  c.meanLimit * 1.5 + 0.01)
            << c.format;
    }
}

TEST(CodecTest, TranslucentPixelsKeepTheirAlphaInPNGAndHEIF) {
    const CIImage image = gradient(48, 32, 128);
    auto original = CIContext().createCGImage(image, image.extent());
    for (std::string format : {"png", "heif"}) {
        if (format == "heif" && !ci::heifEncoderAvailable())
            continue;
        auto decoded = CIImage::fromData(encode(format, image));
        ASSERT_TRUE(decoded) << format;
        EXPECT_EQ(decoded->properties().value("HasAlpha", false), true) << format;
        auto back = CIContext().createCGImage(*decoded, decoded->extent());
        const Difference d = compare(*original, *back);
        EXPECT_LE(d.max, format == "png" ? 1 : 24) << format; // PNG stores straight colour
        EXPECT_EQ(pixelAt(*back, 5, 5)[3], 128) << format;
    }
}

TEST(CodecTest, SamplePhotosDecodeWithTheirSizes) {
    struct Case {
        const char* name;
        double width, height;
    } cases[] = {{"rocket.jpg", 640, 427}, {"astronaut.png", 512, 512}, {"chelsea.png", 451, 300}};
    for (const Case& c : cases) {
        auto path = samplePhoto(c.name);
        if (!path)
            GTEST_SKIP() << "sample photos not fetched";
        auto image = CIImage::fromFile(*path);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->extent(), cg::CGRect(0, 0, c.width, c.height)) << c.name;
        EXPECT_EQ(image->properties().value("PixelWidth", 0), c.width) << c.name;
    }
}

TEST(CodecTest, JPEGCarriesOrientationTIFFExifAndGPSProperties) {
    ci::ImageProperties properties = {
        {"Orientation", 6},
        {"{TIFF}",
         {{"Orientation", 6},
          {"Make", "Vestrix"},
          {"Model", "Test Camera"},
          {"DateTime", "2024:03:03 14:05:09"}}},
        {"{Exif}",
         {{"DateTimeOriginal", "2024:03:03 14:05:09"},
          {"OffsetTimeOriginal", "+01:00"},
          {"SubsecTimeOriginal", "042"},
          {"ExposureTime", 0.008},
          {"ISOSpeedRatings", {100}},
          {"PixelXDimension", 9999}}},
        {"{GPS}",
         {{"Latitude", 52.5}, {"LatitudeRef", "N"}, {"Longitude", 13.375}, {"LongitudeRef", "E"}}},
    };
    const CIImage image = gradient().settingProperties(properties);
    const Bytes data = CIContext().encodeJPEG(image, cg::CGColorSpace::sRGB());
    auto source = cg::CGImageSource::create(data);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), "public.jpeg");
    const ci::ImageProperties read = source->properties();
    EXPECT_EQ(read["Orientation"], 6);
    EXPECT_EQ(read["{TIFF}"]["Orientation"], 6);
    EXPECT_EQ(read["{TIFF}"]["Make"], "Vestrix");
    EXPECT_EQ(read["{TIFF}"]["Model"], "Test Camera");
    EXPECT_EQ(read["{TIFF}"]["DateTime"], "2024:03:03 14:05:09");
    EXPECT_EQ(read["{Exif}"]["DateTimeOriginal"], "2024:03:03 14:05:09");
    EXPECT_EQ(read["{Exif}"]["OffsetTimeOriginal"], "+01:00");
    EXPECT_EQ(read["{Exif}"]["SubsecTimeOriginal"], "042");
    EXPECT_NEAR(read["{Exif}"]["ExposureTime"].get<double>(), 0.008, 1e-9);
    EXPECT_EQ(read["{Exif}"]["ISOSpeedRatings"], nlohmann::json::array({100}));
    EXPECT_EQ(read["{Exif}"]["PixelXDimension"], 96); // the encoded size, not the stale one
    EXPECT_NEAR(read["{GPS}"]["Latitude"].get<double>(), 52.5, 1e-6);
    EXPECT_NEAR(read["{GPS}"]["Longitude"].get<double>(), 13.375, 1e-6);
    EXPECT_EQ(read["{GPS}"]["LongitudeRef"], "E");
    EXPECT_EQ(read["PixelWidth"], 96);
    // Without properties the EXIF states the colour space alone (and the size it goes with).
    const ci::ImageProperties plain =
        cg::CGImageSource::create(encode("jpeg", gradient()))->properties();
    EXPECT_EQ(
        plain["{Exif}"],
        (nlohmann::json{{"ColorSpace", 1}, {"PixelXDimension", 96}, {"PixelYDimension", 64}}));
    EXPECT_FALSE(plain.contains("{TIFF}"));
    EXPECT_FALSE(plain.contains("{GPS}"));
    EXPECT_FALSE(plain.contains("Orientation"));
}

TEST(CodecTest, ExifNumbersOutOfEveryRangeAreReadAndWrittenWithoutOverflow) {
    // A TIFF block whose GPS time stamp states 4,000,000,000 hours.
    Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8};
    auto u16 = [&](unsigned v) {
        tiff.push_back(std::uint8_t(v >> 8));
        tiff.push_back(std::uint8_t(v));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    };
    u16(1), u16(0x8825), u16(4), u32(1), u32(26), u32(0); // IFD0: the GPS IFD at 26
    u16(1), u16(0x0007), u16(5), u32(3), u32(44), u32(0); // GPS: TimeStamp, 3 rationals at 44
    u32(4'000'000'000u), u32(1), u32(0), u32(1), u32(7), u32(2);
    ci::ImageProperties read = ci::ImageProperties::object();
    ci::internal::readExif(tiff, read);
    const std::string stamp = read["{GPS}"].value("TimeStamp", "");
    ASSERT_EQ(stamp.size(), 11u) << stamp;
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;

    // Properties with numbers no EXIF field can hold: stored at the limit or left out.
    const ci::ImageProperties huge = {
        {"{TIFF}", {{"XResolution", 1e300}, {"ResolutionUnit", -1e300}}},
        {"{Exif}", {{"ISOSpeedRatings", {1e300}}, {"FNumber", 1.8}}},
        {"{GPS}", {{"TimeStamp", "99999999999:1e300:5"}, {"Latitude", 1e300}}},
    };
    const Bytes data =
        CIContext().encodeJPEG(gradient(8, 8).settingProperties(huge), cg::CGColorSpace::sRGB());
    const ci::ImageProperties back = cg::CGImageSource::create(data)->properties();
    EXPECT_EQ(back["{TIFF}"]["XResolution"], 2e9);
    EXPECT_FALSE(back["{TIFF}"].contains("ResolutionUnit"));
    EXPECT_FALSE(back["{Exif}"].contains("ISOSpeedRatings"));
    EXPECT_NEAR(back["{Exif}"]["FNumber"].get<double>(), 1.8, 1e-6);
}

TEST(CodecTest, DecodingAppliesTheStoredOrientationOnlyWhenAsked) {
    // Left half red, right half blue, stored with orientation 6 (turn 90 degrees clockwise).
    const CIImage stored(makeBitmap(40, 20, [](std::size_t x, std::size_t) {
        return x < 20 ? Pixel8{255, 0, 0, 255} : Pixel8{0, 0, 255, 255};
    }));
    const Bytes data = CIContext().encodeJPEG(stored.settingProperties({{"Orientation", 6}}),
                                              cg::CGColorSpace::sRGB(), {1.0});
    auto asStored = CIImage::fromData(data);
    ASSERT_TRUE(asStored);
    EXPECT_EQ(asStored->extent(), cg::CGRect(0, 0, 40, 20));
    auto upright = CIImage::fromData(data, {.applyOrientationProperty = true});
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->extent(), cg::CGRect(0, 0, 20, 40));
    EXPECT_EQ(upright->properties()["Orientation"], 6); // the properties still describe the file
    auto bitmap = CIContext().createCGImage(*upright, upright->extent());
    EXPECT_GT(pixelAt(*bitmap, 10, 5)[0], 200);  // top: the stored left half
    EXPECT_GT(pixelAt(*bitmap, 10, 35)[2], 200); // bottom: the stored right half
}

TEST(CodecTest, PNGDeclaresSRGBAndSourcesReadProperties) {
    const Bytes data = encode("png", gradient());
    ASSERT_GE(data.size(), 8u);
    EXPECT_EQ(0, std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8));
    auto source = cg::CGImageSource::create(data);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), "public.png");
    const auto p = source->properties();
    EXPECT_EQ(p["ProfileName"], "sRGB IEC61966-2.1");
    EXPECT_EQ(p["Depth"], 8);
    EXPECT_EQ(p["PixelHeight"], 64);
    const cg::CGImage bitmap = source->createImage();
    EXPECT_EQ(bitmap.width(), 96u);
    EXPECT_FALSE(cg::CGImageSource::create(Bytes{'G', 'I', 'F', '8', '9', 'a'}));
}

// A photo shown small decodes small: through the codec's own reduction where it has one, else
// whole and averaged down; it keeps its colours and comes out upright.
TEST(CodecTest, ReducedDecodesAreNoSmallerThanAskedAndKeepThePicture) {
    const CIImage photo = gradient(1200, 800);
    struct Case {
        std::string format;
        std::size_t pixelSize;
        std::size_t longest; // the longer side it may have at most
    } cases[] = {
        {"jpeg", 256, 300},                      // an eighth of 1200 is 150, too small: a quarter
        {"jpeg", 100, 150},   {"png", 256, 300}, // averaged over boxes of 4 × 4
        {"jpeg", 2000, 1200},                    // larger than the photo: as stored
        {"heif", 256, 300},
    };
    for (const Case& c : cases) {
        if (c.format == "heif" && !ci::heifEncoderAvailable())
            continue;
        SCOPED_TRACE(c.format + " at " + std::to_string(c.pixelSize));
        const Bytes file = encode(c.format, photo);
        const CIImage reduced = CIImage::decodeReduced(file, c.pixelSize);
        const cg::CGSize size = reduced.extent().size;
        EXPECT_GE(std::max(size.width, size.height), std::min<double>(c.pixelSize, 1200));
        EXPECT_LE(std::max(size.width, size.height), c.longest);
        EXPECT_NEAR(size.width / size.height, 1.5, 0.02);
        // The reduced picture against the whole one scaled the same way.
        const double k = size.width / 1200;
        const CIImage whole =
            CIImage::decode(file).transformed(cg::CGAffineTransform::scale(k, size.height / 800));
        const auto a = CIContext().createCGImage(reduced, reduced.extent());
        const auto b = CIContext().createCGImage(whole, reduced.extent());
        ASSERT_TRUE(a && b);
        EXPECT_LT(compare(*a, *b).mean, 4.0);
    }

    // The stored orientation turns it upright when asked.
    const Bytes turned = CIContext().encodeJPEG(photo.settingProperties({{"Orientation", 6}}),
                                                cg::CGColorSpace::sRGB());
    const CIImage upright = CIImage::decodeReduced(turned, 200, {.applyOrientationProperty = true});
    EXPECT_GT(upright.extent().height(), upright.extent().width());
    // A damaged file fails as the whole decode does.
    EXPECT_THROW(CIImage::decodeReduced(Bytes(turned.begin(), turned.end() - 80), 200),
                 ci::ImageError);
}

// EXIF as cameras write it for Adobe RGB photos without a profile: IFD0 pointing to the EXIF IFD,
// whose ColorSpace is `colorSpace` and whose interoperability IFD has the index `index`.
Bytes cameraExif(std::uint16_t colorSpace, const char (&index)[4]) {
    Bytes t = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
    auto u16 = [&](std::uint32_t v) {
        t.push_back(std::uint8_t(v >> 8)), t.push_back(std::uint8_t(v));
    };
    auto u32 = [&](std::uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); };
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                     std::uint32_t value, bool shortValue) {
        u16(tag), u16(type), u32(count);
        if (shortValue)
            u16(value), u16(0);
        else
            u32(value);
    };
    // Offsets from the TIFF header: IFD0 at 8 (one entry, 18 bytes), the EXIF IFD at 26 (two
    // entries, 30 bytes), the interoperability IFD at 56.
    u16(1), entry(0x8769, 4, 1, 26, false), u32(0);
    u16(2), entry(0xA001, 3, 1, colorSpace, true), entry(0xA005, 4, 1, 56, false), u32(0);
    u16(1), entry(0x0001, 2, 4, 0, false), u32(0);
    std::memcpy(t.data() + t.size() - 8, index, 4); // the four characters sit in the value
    return t;
}

// The JPEG of `image` with `exif` as its APP1 segment and no profile.
Bytes withExif(const Bytes& jpeg, const Bytes& exif) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF), out.push_back(0xE1);
    out.push_back(std::uint8_t((exif.size() + 2) >> 8)),
        out.push_back(std::uint8_t(exif.size() + 2));
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(CodecTest, ExifMarkingAdobeRGBWithoutAProfileIsReadAsAdobeRGB) {
    const CIImage photo = gradient(48, 32);
    const Bytes plain = CIContext().encodeJPEG(photo, cg::CGColorSpace::sRGB(), {0.95});
    struct Case {
        const char* name;
        Bytes file;
        bool adobe;
    } cases[] = {
        {"uncalibrated, R03", withExif(plain, cameraExif(0xFFFF, "R03")), true},
        {"uncalibrated, R98", withExif(plain, cameraExif(0xFFFF, "R98")), false},
        {"sRGB, R03", withExif(plain, cameraExif(1, "R03")), false},
        {"no EXIF", plain, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = cg::CGImageSource::create(c.file);
        ASSERT_TRUE(source);
        const cg::CGImage stored = source->createImage();
        EXPECT_EQ(stored.colorSpace() == cg::CGColorSpace::adobeRGB1998(), c.adobe);
        EXPECT_EQ(source->properties().value("ProfileName", ""), c.adobe ? "Adobe RGB (1998)" : "");
        // Shown in sRGB, the values are converted from Adobe RGB, or taken as they are.
        const auto shown = CIContext().createCGImage(CIImage::decode(c.file), photo.extent(),
                                                     ci::CIFormat::RGBA8, cg::CGColorSpace::sRGB());
        const cg::CGImage asStored = *cg::CGImage::create(
            stored.width(), stored.height(), 8, 32, stored.bytesPerRow(),
            c.adobe ? cg::CGColorSpace::adobeRGB1998() : cg::CGColorSpace::sRGB(),
            stored.bitmapInfo(),
            std::vector<std::uint8_t>(stored.bytes().begin(), stored.bytes().end()));
        const auto expected = CIContext().createCGImage(
            CIImage(asStored), photo.extent(), ci::CIFormat::RGBA8, cg::CGColorSpace::sRGB());
        ASSERT_TRUE(shown && expected);
        EXPECT_LE(compare(*shown, *expected).max, 1);
        // The red corner moves when converted: Adobe RGB's red is beyond sRGB's.
        if (c.adobe)
            EXPECT_GT(compare(*shown, stored).max, 10);
    }
}

TEST(CodecTest, FilesThatAreNotImagesGiveClearErrors) {
    EXPECT_FALSE(CIImage::fromData(Bytes{}));
    EXPECT_FALSE(CIImage::fromData(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    try {
        CIImage::decode(Bytes{'h', 'e', 'l', 'l', 'o'});
        FAIL() << "decoded text";
    } catch (const ci::ImageError& e) {
        EXPECT_STREQ(e.what(), "the data is not a PNG, JPEG or HEIF image");
    }
    TempDir dir;
    EXPECT_FALSE(CIImage::fromFile(dir / "missing.png"));
    std::ofstream(dir / "text.png") << "not a picture";
    EXPECT_FALSE(CIImage::fromFile(dir / "text.png"));
}

// ---- Bad input -------------------------------------------------------------------------------

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void putBE32(Bytes& d, std::size_t at, std::uint32_t v) {
    d[at] = std::uint8_t(v >> 24);
    d[at + 1] = std::uint8_t(v >> 16);
    d[at + 2] = std::uint8_t(v >> 8);
    d[at + 3] = std::uint8_t(v);
}

std::size_t find(const Bytes& d, const char* tag, std::size_t from = 0) {
    const std::size_t n = std::strlen(tag);
    for (std::size_t i = from; i + n <= d.size(); ++i)
        if (std::memcmp(d.data() + i, tag, n) == 0)
            return i;
    return std::string::npos;
}

// A valid file with its declared size changed to 100000 x 100000 or more.
Bytes oversized(const std::string& format, Bytes d) {
    if (format == "png") {
        putBE32(d, 16, 100000);
        putBE32(d, 20, 100000);
        putBE32(d, 29, crc32(d.data() + 12, 17)); // IHDR type and data
    } else if (format == "jpeg") {
        for (std::size_t i = 2; i + 9 < d.size(); ++i)
            if (d[i] == 0xFF && d[i + 1] == 0xC0) { // start of frame: height then width
                d[i + 5] = d[i + 7] = 0xFD;
                d[i + 6] = d[i + 8] = 0xE8;
                break;
            }
    } else {
        const std::size_t ispe = find(d, "ispe");
        if (ispe != std::string::npos) {
            putBE32(d, ispe + 8, 60000);
            putBE32(d, ispe + 12, 60000);
        }
    }
    return d;
}

// A file whose header is damaged so that no decoder can read it.
Bytes corrupt(const std::string& format, Bytes d) {
    if (format == "png") {
        d[24] ^= 0xFF; // the bit depth: the header chunk's checksum no longer matches
    } else if (format == "jpeg") {
        for (std::size_t i = 2; i < 40 && i < d.size(); ++i)
            d[i] = 0x5A;
    } else {
        std::memcpy(d.data() + find(d, "meta"), "xxxx", 4);
    }
    return d;
}

TEST(CodecBadInputTest, TruncatedCorruptAndOversizedFilesFailWithErrors) {
    const CIImage image = gradient(120, 90);
    for (std::string format : {"png", "jpeg", "heif"}) {
        if (format == "heif" && !ci::heifEncoderAvailable())
            continue;
        const Bytes good = encode(format, image);
        ASSERT_TRUE(CIImage::fromData(good)) << format;
        struct Case {
            std::string what;
            Bytes data;
        } cases[] = {
            {"cut to its header", Bytes(good.begin(), good.begin() + 30)},
            {"cut in half",
             Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
            {"cut before its end", Bytes(good.begin(), good.end() - 40)},
            {"corrupt", corrupt(format, good)},
            {"oversized", oversized(format, good)},
        };
        for (const Case& c : cases) {
            try {
                CIImage::decode(c.data);
                ADD_FAILURE() << format << " " << c.what << " decoded";
            } catch (const ci::ImageError& e) {
                EXPECT_STRNE(e.what(), "") << format << " " << c.what;
                if (c.what == "oversized")
                    EXPECT_NE(std::string(e.what()).find("larger than the limit"),
                              std::string::npos)
                        << format << ": " << e.what();
            }
            // The properties path refuses the same files without crashing.
            if (auto source = cg::CGImageSource::create(c.data))
                (void)source->copyPropertiesAtIndex(0);
        }
    }
}

TEST(CodecBadInputTest, HEIFGridCanvasesAreCheckedBeforeDecoding) {
    if (!ci::heifEncoderAvailable())
        GTEST_SKIP() << "no HEVC encoder";
    // libheif wraps the colour and the alpha of a small image in one-tile grids whose canvas
    // sizes sit in the "idat" box; a file may claim any canvas there.
    Bytes data = encode("heif", gradient(48, 32, 128));
    const std::size_t idat = find(data, "idat");
    ASSERT_NE(idat, std::string::npos);
    const std::size_t size = (std::size_t(data[idat - 4]) << 8 | data[idat - 1]) - 8;
    for (std::size_t at = idat + 4; at + 8 <= idat + 4 + size; at += 8)
        for (std::size_t k = 4; k < 8; ++k)
            data[at + k] = 0xFF; // 65535 x 65535
    try {
        CIImage::decode(data);
        FAIL() << "a 4-gigapixel canvas was decoded";
    } catch (const ci::ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("larger than the limit"), std::string::npos)
            << e.what();
    }
}

TEST(CodecBadInputTest, HEIFColourCodePointsLibheifRejectsLeaveTheFileReadableInSRGB) {
    if (!ci::heifEncoderAvailable())
        GTEST_SKIP() << "no HEVC encoder";
    // Our encoder writes an "nclx" colour box: its primaries, transfer and matrix code points.
    // libheif refuses the reserved and unknown ones (it allocates the profile first, and the
    // sanitizer build's leak check fails this test if that profile is not freed).
    const Bytes good = encode("heif", gradient(48, 32));
    const std::size_t nclx = find(good, "nclx");
    ASSERT_NE(nclx, std::string::npos);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    } cases[] = {
        {"primaries 0", nclx + 5, 0},  {"primaries 200", nclx + 5, 200},
        {"transfer 0", nclx + 7, 0},   {"transfer 250", nclx + 7, 250},
        {"matrix 250", nclx + 9, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data = good;
        data[c.at] = c.value;
        const CIImage image = CIImage::decode(data);
        EXPECT_EQ(image.colorSpace()->kind(), cg::CGColorSpace::Kind::sRGB);
        const auto source = cg::CGImageSource::create(data);
        ASSERT_TRUE(source);
        const auto properties = source->copyPropertiesAtIndex(0);
        ASSERT_TRUE(properties);
        EXPECT_EQ((*properties)["PixelWidth"], 48);
    }
}

TEST(CodecBadInputTest, EncodersRefuseImagesWithoutAFiniteExtent) {
    const CIImage infinite = CIImage::constantColor(ci::CIColor::white());
    EXPECT_FALSE(
        CIContext().pngRepresentation(infinite, ci::CIFormat::RGBA8, cg::CGColorSpace::sRGB()));
    EXPECT_FALSE(CIContext().jpegRepresentation(CIImage::empty(), cg::CGColorSpace::sRGB()));
    EXPECT_FALSE(
        CIContext().pngRepresentation(gradient(), ci::CIFormat::RGBAf, cg::CGColorSpace::sRGB()));
    EXPECT_THROW(CIContext().encodeHEIF(infinite, cg::CGColorSpace::sRGB()), ci::ImageError);
}

} // namespace
