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

namespace {

using namespace vx::testing;
using ci::Bytes;

ci::CIImage picture(std::size_t w = 64, std::size_t h = 48) {
    return ci::CIImage(makeBitmap(w, h, [&](std::size_t x, std::size_t row) {
        return Pixel8{std::uint8_t(x * 4), std::uint8_t(row * 5), 120, 255};
    }));
}

void writeBytes(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// XMP and IPTC as an editor's keywording writes them, beside the camera's EXIF.
const std::vector<std::string> kKeywording = {
    "-XMP-xmp:Rating=4",
    "-XMP-dc:Subject=harbour",
    "-XMP-dc:Subject=boats",
    "-XMP-dc:Rights=(c) A. Photographer",
    "-XMP-dc:Creator=A. Photographer",
    "-XMP-tiff:Orientation#=6",
    "-XMP-exif:DateTimeOriginal=2023:07:01 04:05:06.25+02:00",
    "-XMP-photoshop:DateCreated=2023:07:01 04:05:06.25+02:00",
    "-XMP-xmp:CreateDate=2023:07:01 04:05:06.25+02:00",
    "-IPTC:By-line=A. Photographer",
    "-IPTC:Keywords=harbour",
    "-IPTC:Keywords=boats",
    "-IPTC:CopyrightNotice=(c) A. Photographer",
    "-IPTC:DateCreated=2023:07:01",
    "-IPTC:TimeCreated=04:05:06+02:00",
};

class MetadataTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!exiftoolAvailable())
            GTEST_SKIP() << "exiftool is not installed (scripts/install-deps.sh installs it)";
    }

    // A camera's JPEG: its EXIF as the camera laid it out, then keywording.
    std::filesystem::path cameraJPEG(CameraColour colour) {
        const ci::CIContext context;
        const Bytes thumbnail = context.encodeJPEG(picture(16, 12), cg::CGColorSpace::sRGB());
        const Bytes jpeg = jpegWithExif(context.encodeJPEG(picture(), cg::CGColorSpace::sRGB()),
                                        cameraExif(colour, thumbnail));
        const auto path = dir_.path() / "camera.jpg";
        writeBytes(path, jpeg);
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
        properties["Orientation"] = 1;
        if (properties.contains("{TIFF}"))
            properties["{TIFF}"]["Orientation"] = 1;
        if (change)
            change(properties);
        const auto jpeg = ci::CIContext().jpegRepresentation(
            ci::CIImage(image->createImage()).settingProperties(properties),
            cg::CGColorSpace::sRGB());
        EXPECT_TRUE(jpeg);
        const auto path = dir_.path() / ("new-" + source.filename().string() + ".jpg");
        writeBytes(path, jpeg.value_or(Bytes{}));
        return path;
    }

    // Every tag of `before` in the groups a save carries is in `after` with the same value,
    // except those `changed` names (given with their new values, or null for gone).
    static void expectCarried(const nlohmann::json& before, const nlohmann::json& after,
                              const nlohmann::json& changed) {
        static const char* kCarried[] = {
            "IFD0:", "ExifIFD:", "GPS:", "InteropIFD:", "XMP-", "IPTC:", "Canon:"};
        int compared = 0;
        for (const auto& item : before.items()) {
            const std::string key = item.key();
            if (std::none_of(std::begin(kCarried), std::end(kCarried),
                             [&](const char* group) { return key.rfind(group, 0) == 0; }))
                continue;
            ++compared;
            if (changed.contains(key))
                continue;
            EXPECT_EQ(after.value(key, nlohmann::json()), item.value()) << key;
        }
        for (const auto& [key, value] : changed.items())
            EXPECT_EQ(after.value(key, nlohmann::json()), value) << key;
        EXPECT_GT(compared, 40) << before.dump(1);
        for (const auto& [key, value] : after.items())
            EXPECT_NE(key.rfind("IFD1:", 0), 0u) << "the old thumbnail was carried: " << key;
        EXPECT_FALSE(after.contains("ExifTool:Warning")) << after["ExifTool:Warning"];
    }

    TempDir dir_;
};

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
        for (const char* key : {"SubsecTime", "SubsecTimeOriginal", "SubsecTimeDigitized"})
            p["{Exif}"].erase(key);
        p["{TIFF}"]["DateTime"] = "2024:03:03 14:05:09";
    }));
    ASSERT_TRUE(before && after);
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
    if (ci::heifEncoderAvailable())
        sources.emplace_back("converted.heic",
                             context.encodeHEIF(picture(), cg::CGColorSpace::sRGB()));
    for (const auto& [name, data] : sources) {
        SCOPED_TRACE(name);
        const auto source = convertedFrom(camera, data, name.c_str());
        auto before = exiftoolTags(source);
        const auto after = exiftoolTags(savedAsNew(source));
        ASSERT_TRUE(before && after);
        ASSERT_TRUE(before->contains("XMP-dc:Subject")) << before->dump(1);
        ASSERT_TRUE(before->contains("GPS:GPSLatitude")) << before->dump(1);
        // A HEIF's picture is upright as decoded, whatever its EXIF says.
        expectCarried(*before, *after, {{"IFD0:Orientation", 1}, {"XMP-tiff:Orientation", 1}});
    }
}

} // namespace
