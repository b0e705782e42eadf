// The library's date written into a copy of a file that has none: where it goes in JPEG, PNG and
// HEIF, that the image data and the other EXIF entries stay as they were, and that files with a
// date, damaged files and dates out of range go out as stored.
#include "platform/coreimage/cg_image_source.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "platform/photos/internal/embedded_capture_date.h"
#include "platform/photos/internal/image_metadata.h"
#include "tests/platform/photos/photos_test_support.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>

namespace {

using namespace photos_test;
using ph::detail::ImageFormat;

const ph::Date kDate = utc(2001, 2, 3, 4, 5, 6);

ph::detail::EmbeddedMetadata metadataOf(const Bytes& data) {
    return ph::detail::readEmbeddedMetadata(data, *ph::detail::sniffImageFormat(data));
}

Bytes withJfifHeader(Bytes jpeg) {
    const Bytes app0{0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    jpeg.insert(jpeg.begin() + 2, app0.begin(), app0.end());
    return jpeg;
}

TEST(EmbeddedCaptureDateTest, FilesWithoutACaptureDateGetTheGivenOne) {
    struct Case {
        const char* name;
        Bytes file;
        bool dated;
    } cases[] = {
        {"JPEG without EXIF", jpegBytes(), true},
        {"JPEG whose EXIF has no date", jpegBytes(Exif{.orientation = 6}), true},
        {"little-endian EXIF with an offset but no date", jpegBytes(Exif{8, "", "+02:00", true}),
         true},
        {"a date that cannot be read", jpegBytes(Exif{3, "2010-10-10 10:10:10", "+01:00"}), true},
        {"JPEG with a JFIF header", withJfifHeader(jpegBytes()), true},
        {"JPEG with a date", jpegBytes(Exif{6, "2010:10:10 10:10:10", "+00:00"}), false},
        {"little-endian date in local time", jpegBytes(Exif{0, "2010:10:10 10:10:10", "", true}),
         false},
        {"PNG without EXIF", pngBytes(), true},
        {"PNG whose eXIf has no date", pngBytes(Exif{.orientation = 6}), true},
        {"PNG with a date", pngBytes(Exif{0, "2010:10:10 10:10:10", "+00:00"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes out = ph::detail::withCaptureDate(c.file, kDate);
        if (!c.dated) {
            EXPECT_EQ(out, c.file);
            continue;
        }
        EXPECT_EQ(metadataOf(out).captureDate, kDate);
        EXPECT_EQ(metadataOf(out).orientation, metadataOf(c.file).orientation);
        EXPECT_EQ(withoutExif(out), withoutExif(c.file));
        // Done once is enough: the copy now has a date.
        EXPECT_EQ(ph::detail::withCaptureDate(out, utc(2020, 1, 1, 0, 0, 0)), out);
    }
    // A JFIF header stays the first segment.
    const Bytes jfif = ph::detail::withCaptureDate(withJfifHeader(jpegBytes()), kDate);
    EXPECT_EQ(Bytes(jfif.begin(), jfif.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
    EXPECT_EQ(Bytes(jfif.begin() + 20, jfif.begin() + 22), (Bytes{0xFF, 0xE1}));
}

// Damaged files go out exactly as stored, whatever is wrong with them.
TEST(EmbeddedCaptureDateTest, DamagedFilesAndDatesOutOfRangeLeaveTheFileAsItWas) {
    auto changed = [](Bytes file, std::size_t at, std::uint8_t value) {
        file.at(at) = value;
        return file;
    };
    const Bytes jpeg = jpegBytes();
    // SOI, APP1 header (4), "Exif\0\0", then the TIFF block: IFD0's second entry is the EXIF
    // pointer, its value 30 bytes into the block.
    const std::size_t tiff = 2 + 4 + 6;
    Bytes pointerOutside = jpegBytes(Exif{.orientation = 6, .dateTimeOriginal = "not a date"});
    for (std::size_t i = 0; i < 4; ++i)
        pointerOutside.at(tiff + 30 + i) = 0xFF;
    Bytes pointerBack = jpegBytes(Exif{.orientation = 6, .dateTimeOriginal = "not a date"});
    pointerBack.at(tiff + 30 + 3) = 8;
    for (std::size_t i = 0; i < 3; ++i)
        pointerBack.at(tiff + 30 + i) = 0;
    // An EXIF segment as long as a segment can be, with no room left for the date.
    Bytes fullSegment{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0,
                      0,    'M',  'M',  0,    42,   0,    0,   0,   8,   0,   0};
    fullSegment.resize(2 + 2 + 0xFFFF, 0);
    const Bytes tail = jpegBytes();
    fullSegment.insert(fullSegment.end(), tail.begin() + 2, tail.end());
    const Bytes png = pngBytes();

    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"JPEG cut inside its segments", Bytes(jpeg.begin(), jpeg.end() - 8)},
        {"JPEG cut after its start", Bytes(jpeg.begin(), jpeg.begin() + 3)},
        {"a segment longer than the file", changed(jpeg, 4, 0x7F)},
        {"EXIF of no known byte order", changed(jpegBytes(Exif{.orientation = 6}), tiff, 'X')},
        {"EXIF that is not TIFF", changed(jpegBytes(Exif{.orientation = 6}), tiff + 3, 43)},
        {"EXIF directory outside the block",
         changed(jpegBytes(Exif{.orientation = 6}), tiff + 7, 0xF0)},
        {"EXIF pointer outside the block", pointerOutside},
        {"EXIF pointer back at the first directory", pointerBack},
        {"EXIF segment already full", fullSegment},
        {"PNG cut before its end", Bytes(png.begin(), png.end() - 12)},
        {"PNG chunk longer than the file", changed(png, 8, 0x7F)},
        {"PNG eXIf that is not TIFF",
         changed(pngBytes(Exif{.orientation = 6}), 8 + 25 + 24 + 8, 'X')},
        {"HEIF signature over no boxes", heifBytes()},
        {"text", textBytes()},
        {"nothing", Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ph::detail::withCaptureDate(c.file, kDate), c.file);
    }
    for (ph::Date date : {utc(1700, 1, 1, 0, 0, 0), utc(2201, 1, 1, 0, 0, 0)})
        EXPECT_EQ(ph::detail::withCaptureDate(jpeg, date), jpeg);
}

// ---- Real files, through the image codecs ----

ci::CIImage picture(bool translucent) {
    const ci::CIColor left{1, 0, 0, translucent ? 0.5 : 1.0}, right{0, 0.5, 1, 1};
    const ci::CIImage leftHalf = ci::CIImage::constantColor(left).cropped({0, 0, 8, 8});
    const ci::CIImage rightHalf = ci::CIImage::constantColor(right).cropped({8, 0, 8, 8});
    return leftHalf.composited(rightHalf).cropped({0, 0, 16, 8});
}

const ci::ImageProperties kCameraProperties = {
    {"{TIFF}", {{"Make", "Vestrix Camera"}, {"Model", "V1"}}},
    {"{Exif}", {{"LensModel", "Wide 4mm"}, {"FNumber", 1.8}}},
    {"{GPS}", {{"Latitude", 48.5}, {"LatitudeRef", "N"}}},
};

ci::ImageProperties propertiesOf(const Bytes& file) {
    return cg::CGImageSource::create(file)->properties();
}

Bytes pixelsOf(const Bytes& file) {
    const cg::CGImage image = cg::CGImageSource::create(file)->createImage();
    return Bytes(image.bytes().begin(), image.bytes().end());
}

// The APP1 body of a JPEG ("Exif\0\0" and the TIFF block).
Bytes exifSegmentOf(const Bytes& jpeg) {
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        const std::size_t length = (jpeg[at + 2] << 8) | jpeg[at + 3];
        if (jpeg[at + 1] == 0xE1)
            return Bytes(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length);
        at += 2 + length;
    }
    return {};
}

// Where each top-level box of a HEIF starts, and its type; a size of 0 runs to the end.
std::vector<std::pair<std::size_t, std::string>> topLevelBoxes(const Bytes& file) {
    std::vector<std::pair<std::size_t, std::string>> boxes;
    for (std::size_t at = 0; at + 8 <= file.size();) {
        boxes.push_back({at, std::string(file.begin() + at + 4, file.begin() + at + 8)});
        const std::size_t size = (std::size_t(file[at]) << 24) | (file[at + 1] << 16) |
                                 (file[at + 2] << 8) | file[at + 3];
        at += size == 0 ? file.size() - at : size;
    }
    return boxes;
}

heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    static_cast<Bytes*>(userdata)->insert(static_cast<Bytes*>(userdata)->end(), bytes,
                                          bytes + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// A HEIF of `jpeg`'s picture re-encoded by libheif with `exif` attached to its primary image.
Bytes heifWithExif(const Bytes& heif, const Bytes& exif) {
    heif_context* read = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    heif_context_read_from_memory_without_copy(read, heif.data(), heif.size(), nullptr);
    heif_context_get_primary_image_handle(read, &handle);
    heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    heif_image_handle_release(handle);

    heif_context* write = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(write, heif_compression_HEVC, &encoder);
    heif_image_handle* written = nullptr;
    heif_context_encode_image(write, image, encoder, nullptr, &written);
    heif_context_add_exif_metadata(write, written, exif.data(), int(exif.size()));
    Bytes out;
    heif_writer writer{1, appendTo};
    heif_context_write(write, &writer, &out);
    heif_image_handle_release(written);
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(write);
    heif_context_free(read);
    return out;
}

TEST(EmbeddedCaptureDateTest, RealFilesKeepTheirPixelsAndTheirOtherMetadata) {
    const ci::CIContext context;
    const Bytes jpeg = context.encodeJPEG(picture(false).settingProperties(kCameraProperties),
                                          cg::CGColorSpace::sRGB());
    const Bytes png = context.encodePNG(picture(true), cg::CGColorSpace::sRGB());
    struct Case {
        std::string name;
        Bytes file;
    };
    std::vector<Case> cases = {{"JPEG with camera EXIF", jpeg}, {"PNG", png}};
    if (ci::heifEncoderAvailable()) {
        // libheif stores an opaque picture alone and a translucent one with an alpha image
        // referring to it, so the files differ in their item references.
        const Bytes opaque = context.encodeHEIF(picture(false), cg::CGColorSpace::sRGB());
        cases.push_back({"opaque HEIF", opaque});
        cases.push_back(
            {"translucent HEIF", context.encodeHEIF(picture(true), cg::CGColorSpace::sRGB())});
        cases.push_back({"HEIF with camera EXIF", heifWithExif(opaque, exifSegmentOf(jpeg))});
        // The last box's size field may say "to the end of the file" instead.
        Bytes toEnd = opaque;
        std::fill_n(toEnd.begin() + std::ptrdiff_t(topLevelBoxes(opaque).back().first), 4, 0);
        cases.push_back({"HEIF whose image data runs to the end of the file", toEnd});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes out = ph::detail::withCaptureDate(c.file, kDate);
        EXPECT_EQ(metadataOf(out).captureDate, kDate);
        EXPECT_EQ(pixelsOf(out), pixelsOf(c.file));
        ci::ImageProperties expected = propertiesOf(c.file);
        expected["{Exif}"]["DateTimeOriginal"] = "2001:02:03 04:05:06";
        expected["{Exif}"]["OffsetTimeOriginal"] = "+00:00";
        // The stored block itself changes with the date, as the dictionaries say.
        expected.erase("ExifData");
        ci::ImageProperties dated = propertiesOf(out);
        dated.erase("ExifData");
        EXPECT_EQ(dated, expected);
        if (ph::detail::sniffImageFormat(c.file) == ImageFormat::heic) {
            // The boxes as they were, and the EXIF in a box of its own after them.
            std::vector<std::string> types, outTypes;
            for (const auto& box : topLevelBoxes(c.file))
                types.push_back(box.second);
            types.push_back("mdat");
            for (const auto& box : topLevelBoxes(out))
                outTypes.push_back(box.second);
            EXPECT_EQ(outTypes, types);
        }
    }
    if (!ci::heifEncoderAvailable())
        return;

    const Bytes heif = context.encodeHEIF(picture(false), cg::CGColorSpace::sRGB());
    const Bytes dated = ph::detail::withCaptureDate(heif, kDate);
    EXPECT_EQ(ph::detail::withCaptureDate(dated, utc(2020, 1, 1, 0, 0, 0)), dated);
    for (std::size_t cut : {heif.size() - 1, std::size_t(100), std::size_t(30)}) {
        SCOPED_TRACE("HEIF cut to " + std::to_string(cut) + " bytes");
        const Bytes truncated(heif.begin(), heif.begin() + std::ptrdiff_t(cut));
        EXPECT_EQ(ph::detail::withCaptureDate(truncated, kDate), truncated);
    }
}

// Every cut and every byte overwritten in small real files: the copy is the file as it was, or
// one the library reads the date from; nothing is read outside the data (see the asan preset).
TEST(EmbeddedCaptureDateTest, CutAndOverwrittenFilesNeverGiveABrokenCopy) {
    const ci::CIContext context;
    std::vector<std::pair<std::string, Bytes>> files = {
        {"JPEG", context.encodeJPEG(picture(false).settingProperties(kCameraProperties),
                                    cg::CGColorSpace::sRGB())},
        {"PNG", pngBytes(Exif{.orientation = 6})},
    };
    if (ci::heifEncoderAvailable()) {
        const Bytes heif = context.encodeHEIF(picture(true), cg::CGColorSpace::sRGB());
        files.push_back({"HEIF", heif});
        files.push_back({"HEIF with EXIF", heifWithExif(heif, exifSegmentOf(files[0].second))});
    }
    auto check = [](const Bytes& file, const std::string& what) {
        const Bytes out = ph::detail::withCaptureDate(file, kDate);
        if (out != file)
            EXPECT_EQ(metadataOf(out).captureDate, kDate) << what;
    };
    for (const auto& [name, file] : files) {
        for (std::size_t cut = 0; cut < file.size(); ++cut)
            check(Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut)),
                  name + " cut to " + std::to_string(cut));
        for (std::size_t at = 0; at < file.size(); ++at)
            for (std::uint8_t value : {0x00, 0x01, 0xFF}) {
                Bytes changed = file;
                changed[at] = value;
                check(changed, name + " byte " + std::to_string(at) + " set");
            }
    }
}

} // namespace
