// Photos shaped as cameras write them, for the tests of what survives a save: an EXIF block laid
// out as a camera's (little-endian, a maker note whose values are placed by offsets from the TIFF
// header, tags no dictionary models, a thumbnail), and exiftool to add XMP and IPTC and to read
// every tag back, as a user would check a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vx::testing {

/// How the camera's EXIF marks the pixels' colours.
enum class CameraColour {
    sRGB,     ///< ColorSpace 1, interoperability index "R98"
    adobeRGB, ///< ColorSpace "uncalibrated", interoperability index "R03", no profile
};

/// The TIFF structure of a camera's EXIF: make "Canon", model, orientation 6, resolution and
/// software; in the EXIF directory exposure, ISO, dates 2023:07:01 04:05:06 +02:00 with
/// sub-seconds "25", a user comment, an image unique ID, a Canon maker note (owner name, firmware,
/// serial number) and the tag 0xC7AF no standard defines; GPS at 48.5 N 2.25 E; the
/// interoperability directory; and a thumbnail directory holding `thumbnail`.
std::vector<std::uint8_t> cameraExif(CameraColour colour, std::span<const std::uint8_t> thumbnail);

/// `jpeg` with `tiff` as its one APP1 Exif segment (any it had are dropped), right after the
/// start of image.
std::vector<std::uint8_t> jpegWithExif(std::span<const std::uint8_t> jpeg,
                                       std::span<const std::uint8_t> tiff);

/// True when exiftool can be run.
bool exiftoolAvailable();
/// Runs exiftool with `arguments` (each one argument) on `file`, changing it in place; false when
/// it fails.
bool exiftoolWrite(const std::filesystem::path& file, const std::vector<std::string>& arguments);
/// Every tag exiftool reads from `file`, unknown ones included, as {"Group:Tag": value} with
/// numbers as stored (`-G1 -u -n -a`), the file system's and exiftool's own groups left out.
/// Nothing when exiftool fails.
std::optional<nlohmann::json> exiftoolTags(const std::filesystem::path& file);

/// XMP and IPTC as an editor's keywording writes them (exiftool arguments): rating, subjects,
/// rights, creator, an XMP orientation of 6 and the XMP dates; then (the last six) IPTC by-line,
/// keywords, copyright and the creation date and time.
const std::vector<std::string>& keywordingArguments();

/// Expects every tag of `before` (exiftool's reading of a photo) in the groups a save carries
/// (IFD0, ExifIFD, GPS, InteropIFD, XMP, IPTC, the Canon maker note) in `after` with the same
/// value, except those `changed` gives with their new values (null for gone); and no thumbnail
/// and no warning in `after`.
void expectCarried(const nlohmann::json& before, const nlohmann::json& after,
                   const nlohmann::json& changed);

} // namespace vx::testing
