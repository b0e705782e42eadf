// What a photo's metadata keeps through a save: every EXIF tag, the maker note, XMP and IPTC of a
// camera's file (JPEG, PNG, HEIF) read back by exiftool after a JPEG is written from its
// properties, with only the entries a save changes changed.
#include "platform/coreimage/cg_image_source.h"
#include "platform/coreimage/ci_context.h"
#include "tests/platform/coreimage/image_fixtures.h"
#include "tests/support/camera_metadata.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

using namespace vx::testing;
using ci::Bytes;

// At the default size the gradients stay within a byte, 63 * 4 = 252 across and 47 * 5 = 235 down,
// so neither wraps round.
ci::CIImage picture(std::size_t w = 64, std::size_t h = 48) {
    return ci::CIImage(makeBitmap(w, h, [&](std::size_t x, std::size_t row) {
        return Pixel8{std::uint8_t(x * 4), std::uint8_t(row * 5), 120, 255};
    }));
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so exiftool or
// readBytes() can open the finished file straight away.
void writeBytes(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// convertedFrom() cuts a fixed number of arguments off the end of this list, so their order
// matters as well as their content.
const std::vector<std::string>& kKeywording = keywordingArguments();

// Carries a photo through a save: cameraJPEG() makes the source, convertedFrom() optionally moves
// its tags into another format, and savedAsNew() reads the properties back and writes a new JPEG
// from them. The tests then compare exiftool's reading of the source with its reading of the
// result.
class MetadataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp() keeps the test body from running, so the tests below can call exiftool
        // without checking for it again.
        if (!exiftoolAvailable())
            GTEST_SKIP() << "exiftool is not installed (scripts/install-deps.sh installs it)";
    }

    // A camera's JPEG: its EXIF as the camera laid it out, then keywording.
    std::filesystem::path cameraJPEG(CameraColour colour) {
        const ci::CIContext context;
        const Bytes thumbnail = context.encodeJPEG(picture(16, 12), cg::CGColorSpace::sRGB());
        // The EXIF goes in before exiftool adds the keywording, so exiftool edits a file that
        // already has the camera's blocks.
        const Bytes jpeg = jpegWithExif(context.encodeJPEG(picture(), cg::CGColorSpace::sRGB()),
                                        cameraExif(colour, thumbnail));
        const auto path = dir_.path() / "camera.jpg";
        writeBytes(path, jpeg);
        // EXPECT rather than ASSERT here and in the helpers below: an ASSERT returns without a
        // value, which a function returning a path cannot do.
        EXPECT_TRUE(exiftoolWrite(path, kKeywording));
        return path;
    }

    // A PNG or HEIF written by our encoder, then given the camera's EXIF and the keywording by
    // exiftool, as a converter would.
    std::filesystem::path convertedFrom(const std::filesystem::path& camera, const Bytes& data,
                                        const char* name) {
        const auto path = dir_.path() / name;
        writeBytes(path, data);
        std::vector<std::string> arguments = {"-TagsFromFile", camera.string(), "-EXIF:all"};
        // The last six keywording arguments are left out here. Adding to, shortening or reordering
        // the end of that list changes which tags a converted file gets, and the list must hold at
        // least six entries.
        arguments.insert(arguments.end(), kKeywording.begin(), kKeywording.end() - 6);
        EXPECT_TRUE(exiftoolWrite(path, arguments));
        return path;
    }

    // A new photo from the file: its properties with the orientation reset, as a save writes it.
    std::filesystem::path savedAsNew(const std::filesystem::path& source,
                                     const std::function<void(cg::ImageProperties&)>& change = {}) {
        const Bytes data = readBytes(source);
        const auto image = cg::CGImageSource::create(std::span<const std::uint8_t>(data));
        EXPECT_TRUE(image);
        cg::ImageProperties properties = image->properties();
        // The orientation is held twice, at the top level and in {TIFF}, and both copies are reset
        // so that they agree. The {TIFF} one is set only if the block exists, because indexing a
        // JSON object with a missing key would create it.
        properties["Orientation"] = 1;
        if (properties.contains("{TIFF}"))
            properties["{TIFF}"]["Orientation"] = 1;
        // The default is an empty function, and calling one throws, hence the test. The change
        // runs after the orientation reset, so it has the last word on every property.
        if (change)
            change(properties);
        const auto jpeg = ci::CIContext().jpegRepresentation(
            ci::CIImage(image->createImage()).settingProperties(properties),
            cg::CGColorSpace::sRGB());
        EXPECT_TRUE(jpeg);
        // The source's whole name is kept, so converted.png gives new-converted.png.jpg and the
        // results of the PNG and HEIF sources in one test do not overwrite each other.
        const auto path = dir_.path() / ("new-" + source.filename().string() + ".jpg");
        // A failed encode has already been reported by the EXPECT above; an empty file is written
        // in its place so that the function can still return a path.
        writeBytes(path, jpeg.value_or(Bytes{}));
        return path;
    }

    // GoogleTest makes a new fixture object for each test, so files with the same name in
    // different tests belong to different TempDir objects.
    TempDir dir_;
};

// Guards the comparisons below: a tag the camera file never had could not be seen to get lost in a
// save.
TEST_F(MetadataTest, TheCameraFileHasWhatTheTestsCompare) {
    const auto tags = exiftoolTags(cameraJPEG(CameraColour::sRGB));
    ASSERT_TRUE(tags);
    for (const char* key :
         {"IFD0:Make", "Canon:OwnerName", "Canon:SerialNumber", "ExifIFD:UserComment",
          "GPS:GPSLatitude", "XMP-dc:Subject", "XMP-xmp:Rating", "IPTC:By-line", "IPTC:Keywords",
          "IFD1:ThumbnailImage", "IFD0:Exif_0xc7af", "ExifIFD:Exif_0xc7b0"})
        EXPECT_TRUE(tags->contains(key)) << key << " in " << tags->dump(1);
    EXPECT_EQ((*tags)["Canon:OwnerName"], "Owner Name Here");
}

TEST_F(MetadataTest, ANewPhotoKeepsEveryEntryButTheOrientationAndThumbnail) {
    const auto camera = cameraJPEG(CameraColour::sRGB);
    const auto before = exiftoolTags(camera);
    const auto after = exiftoolTags(savedAsNew(camera));
    ASSERT_TRUE(before && after);
    // The last argument maps the tags expected to differ to their new values. The source's XMP
    // repeats the orientation, so it has to change along with the EXIF one.
    expectCarried(*before, *after, {{"IFD0:Orientation", 1}, {"XMP-tiff:Orientation", 1}});
}

TEST_F(MetadataTest, ANewPhotoDatedNowChangesTheDatesInEveryBlock) {
    const auto camera = cameraJPEG(CameraColour::sRGB);
    const auto before = exiftoolTags(camera);
    const auto after = exiftoolTags(savedAsNew(camera, [](cg::ImageProperties& p) {
        for (const char* key : {"DateTimeOriginal", "DateTimeDigitized"})
            p["{Exif}"][key] = "2024:03:03 14:05:09";
        for (const char* key : {"OffsetTime", "OffsetTimeOriginal", "OffsetTimeDigitized"})
            p["{Exif}"][key] = "+01:00";
        // The old fractions of a second belong to the old time, so they are erased rather than
        // set; the expected values below give null for them.
        for (const char* key : {"SubsecTime", "SubsecTimeOriginal", "SubsecTimeDigitized"})
            p["{Exif}"].erase(key);
        p["{TIFF}"]["DateTime"] = "2024:03:03 14:05:09";
    }));
    ASSERT_TRUE(before && after);
    // The change above touches only {Exif} and {TIFF}, yet the XMP and IPTC dates are expected to
    // follow. XMP holds the date, time and offset in one value, while IPTC splits them into a date
    // and a time with the offset. The names differ too: DateTime is read back as ModifyDate,
    // DateTimeDigitized as CreateDate.
    const nlohmann::json changed = {{"IFD0:Orientation", 1},
                                    {"XMP-tiff:Orientation", 1},
                                    {"IFD0:ModifyDate", "2024:03:03 14:05:09"},
                                    {"ExifIFD:DateTimeOriginal", "2024:03:03 14:05:09"},
                                    {"ExifIFD:CreateDate", "2024:03:03 14:05:09"},
                                    {"ExifIFD:OffsetTime", "+01:00"},
                                    {"ExifIFD:OffsetTimeOriginal", "+01:00"},
                                    {"ExifIFD:OffsetTimeDigitized", "+01:00"},
                                    {"ExifIFD:SubSecTime", nullptr},
                                    {"ExifIFD:SubSecTimeOriginal", nullptr},
                                    {"ExifIFD:SubSecTimeDigitized", nullptr},
                                    {"XMP-exif:DateTimeOriginal", "2024:03:03 14:05:09+01:00"},
                                    {"XMP-photoshop:DateCreated", "2024:03:03 14:05:09+01:00"},
                                    {"XMP-xmp:CreateDate", "2024:03:03 14:05:09+01:00"},
                                    {"IPTC:DateCreated", "2024:03:03"},
                                    {"IPTC:TimeCreated", "14:05:09+01:00"}};
    expectCarried(*before, *after, changed);
}

TEST_F(MetadataTest, AnAdobeRGBPhotoSavedInSRGBSaysSo) {
    const auto camera = cameraJPEG(CameraColour::adobeRGB);
    const auto before = exiftoolTags(camera);
    const auto after = exiftoolTags(savedAsNew(camera));
    ASSERT_TRUE(before && after);
    // R03 marks Adobe RGB and R98 marks sRGB. The new photo is encoded in sRGB, so keeping the
    // source's R03 and colour space tag would make readers show its colours wrongly.
    EXPECT_EQ((*before)["InteropIFD:InteropIndex"], "R03");
    expectCarried(*before, *after,
                  {{"IFD0:Orientation", 1},
                   {"XMP-tiff:Orientation", 1},
                   {"ExifIFD:ColorSpace", 1},
                   {"InteropIFD:InteropIndex", "R98"}});
}

TEST_F(MetadataTest, PNGAndHEIFSourcesGiveTheirEXIFAndXMPToTheNewPhoto) {
    const auto camera = cameraJPEG(CameraColour::sRGB);
    const ci::CIContext context;
    std::vector<std::pair<std::string, Bytes>> sources = {
        {"converted.png", context.encodePNG(picture(), cg::CGColorSpace::sRGB())}};
    // The HEIF source is added only where an encoder is present; the PNG one is tested either way.
    if (ci::heifEncoderAvailable())
        sources.emplace_back("converted.heic",
                             context.encodeHEIF(picture(), cg::CGColorSpace::sRGB()));
    for (const auto& [name, data] : sources) {
        SCOPED_TRACE(name);
        const auto source = convertedFrom(camera, data, name.c_str());
        auto before = exiftoolTags(source);
        const auto after = exiftoolTags(savedAsNew(source));
        ASSERT_TRUE(before && after);
        // Checks that the conversion itself carried the XMP and GPS tags, since otherwise the
        // comparison below could pass without them.
        ASSERT_TRUE(before->contains("XMP-dc:Subject")) << before->dump(1);
        ASSERT_TRUE(before->contains("GPS:GPSLatitude")) << before->dump(1);
        // A HEIF's picture is upright as decoded, whatever its EXIF says.
        expectCarried(*before, *after, {{"IFD0:Orientation", 1}, {"XMP-tiff:Orientation", 1}});
    }
}

// `png` without its colour chunks and with `tiff` as its eXIf chunk, right after the header.
Bytes pngWithOnlyExif(const Bytes& png, const Bytes& tiff) {
    // The first 8 bytes are the PNG signature, which is not a chunk. After it, a chunk is a 4-byte
    // length, a 4-byte type, the data and a 4-byte CRC, with numbers stored high byte first.
    Bytes out(png.begin(), png.begin() + 8);
    auto chunk = [&](const char* type, const std::uint8_t* data, std::size_t size) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(std::uint8_t(size >> shift));
        // Taken after the length is written, because a chunk's CRC covers the type and data but
        // not the length; hence size + 4 bytes below.
        const std::size_t at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data, data + size);
        const uLong crc = ::crc32(0, out.data() + at, uInt(size + 4));
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(std::uint8_t(crc >> shift));
    };
    // A chunk without data takes 12 bytes, so the loop stops when fewer are left. The 13-byte IHDR
    // at 8 takes 25 bytes, which puts the next chunk at 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t size = (std::size_t(png[at]) << 24) | (std::size_t(png[at + 1]) << 16) |
                                 (std::size_t(png[at + 2]) << 8) | png[at + 3];
        const std::string type(png.begin() + std::ptrdiff_t(at + 4),
                               png.begin() + std::ptrdiff_t(at + 8));
        // With these chunks dropped, the copied file no longer states a colour space through them,
        // and the EXIF is left to decide it.
        if (type != "sRGB" && type != "gAMA" && type != "cHRM" && type != "iCCP")
            out.insert(out.end(), png.begin() + std::ptrdiff_t(at),
                       png.begin() + std::ptrdiff_t(at + 12 + size));
        // IHDR must stay the first chunk, so the new one goes in only once IHDR has been copied.
        if (type == "IHDR")
            chunk("eXIf", tiff.data(), tiff.size());
        at += 12 + size;
    }
    return out;
}

TEST(ColourTest, APNGMarkedAdobeRGBOnlyByItsEXIFIsReadAsAdobeRGB) {
    // The colour tags are what counts here, so the EXIF is built with an empty thumbnail. Being a
    // plain TEST, this one also runs without exiftool.
    const Bytes thumbnail;
    const auto png = ci::CIContext().encodePNG(picture(), cg::CGColorSpace::sRGB());
    struct Case {
        const char* name;
        CameraColour colour;
        cg::CGColorSpace::Kind kind;
    } cases[] = {
        {"R03, uncalibrated", CameraColour::adobeRGB, cg::CGColorSpace::Kind::adobeRGB1998},
        {"R98, sRGB", CameraColour::sRGB, cg::CGColorSpace::Kind::sRGB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes marked = pngWithOnlyExif(png, cameraExif(c.colour, thumbnail));
        const auto source = cg::CGImageSource::create(std::span<const std::uint8_t>(marked));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->createImage().colorSpace().kind(), c.kind);
        if (c.colour == CameraColour::adobeRGB)
            EXPECT_EQ(source->properties().value("ProfileName", ""),
                      cg::CGColorSpace::adobeRGB1998().profileDescription());
    }
}

TEST_F(MetadataTest, EveryFileWrittenStatesItsColourSpace) {
    const ci::CIContext context;
    struct Case {
        std::string name;
        std::function<Bytes(const cg::CGColorSpace&)> encode;
        cg::CGColorSpace space;
        nlohmann::json expected; // tags exiftool must read
    };
    // The encoders capture the context by reference, so it has to outlive the cases that hold
    // them.
    const auto png = [&](const cg::CGColorSpace& s) { return context.encodePNG(picture(), s); };
    const auto jpeg = [&](const cg::CGColorSpace& s) { return context.encodeJPEG(picture(), s); };
    const auto heif = [&](const cg::CGColorSpace& s) { return context.encodeHEIF(picture(), s); };
    std::vector<Case> cases = {
        {"PNG sRGB", png, cg::CGColorSpace::sRGB(), {{"PNG:SRGBRendering", 0}}},
        {"PNG Display P3",
         png,
         cg::CGColorSpace::displayP3(),
         {{"ICC_Profile:ProfileDescription", "Display P3"}}},
        {"JPEG sRGB", jpeg, cg::CGColorSpace::sRGB(), {{"ExifIFD:ColorSpace", 1}}},
        {"JPEG Display P3",
         jpeg,
         cg::CGColorSpace::displayP3(),
         {{"ExifIFD:ColorSpace", 65535}, {"ICC_Profile:ProfileDescription", "Display P3"}}},
    };
    // An nclx profile names its primaries by number: 1 for those of sRGB and 12 for those of
    // Display P3. The JPEG cases above use 65535, EXIF's value for uncalibrated, because EXIF has
    // no code for Display P3.
    if (ci::heifEncoderAvailable()) {
        cases.push_back({"HEIF sRGB",
                         heif,
                         cg::CGColorSpace::sRGB(),
                         {{"QuickTime:ColorProfiles", "nclx"}, {"QuickTime:ColorPrimaries", 1}}});
        cases.push_back({"HEIF Display P3",
                         heif,
                         cg::CGColorSpace::displayP3(),
                         {{"QuickTime:ColorProfiles", "nclx"}, {"QuickTime:ColorPrimaries", 12}}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path. Opening it for writing truncates it, so a shorter file keeps
        // no tail of the one before.
        const auto path = dir_.path() / "written";
        writeBytes(path, c.encode(c.space));
        const auto tags = exiftoolTags(path);
        ASSERT_TRUE(tags);
        // A missing tag reads as null and fails the comparison, instead of throwing and ending the
        // test.
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(tags->value(key, nlohmann::json()), value) << key << " in " << tags->dump(1);
    }
}

} // namespace
