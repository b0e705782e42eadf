// Image property dictionaries in the image I/O layout: top-level entries (orientation, pixel size,
// profile name) and nested dictionaries ("{TIFF}", "{Exif}", "{GPS}"). They are JSON objects:
// strings, integers, reals, arrays and objects, which is also what a property list can hold.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace cg {

/// A property dictionary (a JSON object; an empty object when there are no properties).
using ImageProperties = nlohmann::json;

inline constexpr std::string_view kCGImagePropertyOrientation = "Orientation";
inline constexpr std::string_view kCGImagePropertyPixelWidth = "PixelWidth";
inline constexpr std::string_view kCGImagePropertyPixelHeight = "PixelHeight";
inline constexpr std::string_view kCGImagePropertyDepth = "Depth";
inline constexpr std::string_view kCGImagePropertyHasAlpha = "HasAlpha";
inline constexpr std::string_view kCGImagePropertyColorModel = "ColorModel";
inline constexpr std::string_view kCGImagePropertyProfileName = "ProfileName";

/// The metadata blocks of the file the properties were read from, as stored (binary values): the
/// TIFF structure of its EXIF, its XMP packet and its IPTC datasets. A JPEG written from the
/// properties starts from them, so it keeps every entry they hold (EXIF tags outside the
/// dictionaries, unknown ones included); for the entries the dictionaries model, the dictionaries
/// win, an entry missing there is left out. Our own keys: image I/O has no such entries.
inline constexpr std::string_view kImagePropertyExifData = "ExifData";
inline constexpr std::string_view kImagePropertyXMPData = "XMPData";
inline constexpr std::string_view kImagePropertyIPTCData = "IPTCData";

inline constexpr std::string_view kCGImagePropertyTIFFDictionary = "{TIFF}";
inline constexpr std::string_view kCGImagePropertyExifDictionary = "{Exif}";
inline constexpr std::string_view kCGImagePropertyGPSDictionary = "{GPS}";

inline constexpr std::string_view kCGImagePropertyTIFFOrientation = "Orientation";
inline constexpr std::string_view kCGImagePropertyTIFFDateTime = "DateTime";
inline constexpr std::string_view kCGImagePropertyTIFFMake = "Make";
inline constexpr std::string_view kCGImagePropertyTIFFModel = "Model";
inline constexpr std::string_view kCGImagePropertyTIFFSoftware = "Software";

inline constexpr std::string_view kCGImagePropertyExifDateTimeOriginal = "DateTimeOriginal";
inline constexpr std::string_view kCGImagePropertyExifDateTimeDigitized = "DateTimeDigitized";
inline constexpr std::string_view kCGImagePropertyExifOffsetTime = "OffsetTime";
inline constexpr std::string_view kCGImagePropertyExifOffsetTimeOriginal = "OffsetTimeOriginal";
inline constexpr std::string_view kCGImagePropertyExifOffsetTimeDigitized = "OffsetTimeDigitized";
inline constexpr std::string_view kCGImagePropertyExifSubsecTime = "SubsecTime";
inline constexpr std::string_view kCGImagePropertyExifSubsecTimeOriginal = "SubsecTimeOriginal";
inline constexpr std::string_view kCGImagePropertyExifSubsecTimeDigitized = "SubsecTimeDigitized";
inline constexpr std::string_view kCGImagePropertyExifPixelXDimension = "PixelXDimension";
inline constexpr std::string_view kCGImagePropertyExifPixelYDimension = "PixelYDimension";

inline constexpr std::string_view kCGImagePropertyGPSLatitude = "Latitude";
inline constexpr std::string_view kCGImagePropertyGPSLatitudeRef = "LatitudeRef";
inline constexpr std::string_view kCGImagePropertyGPSLongitude = "Longitude";
inline constexpr std::string_view kCGImagePropertyGPSLongitudeRef = "LongitudeRef";

/// The top-level orientation (1 to 8) when the properties hold a valid one.
std::optional<int> orientationProperty(const ImageProperties& properties);

} // namespace cg
