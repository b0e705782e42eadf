// What the library reads from an image file without decoding it: its format (from the first
// bytes) and the orientation and capture date stored in its EXIF block.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ph::detail {

/// The image formats the library holds.
enum class ImageFormat { jpeg, png, heic, heif };

/// The format of `data` judged from its signature, or nothing when it is none of the four.
std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> data);
/// The uniform type identifier of `format` ("public.jpeg", "public.png", "public.heic"...).
std::string_view uniformTypeIdentifier(ImageFormat format);
/// The file name extension the library gives files of `format` ("jpg", "png", "heic", "heif").
std::string_view fileExtension(ImageFormat format);
/// The format named by `uniformTypeIdentifier`, or nothing for a type the library does not hold.
std::optional<ImageFormat>
imageFormatFromUniformTypeIdentifier(std::string_view uniformTypeIdentifier);

/// What the EXIF block says; defaults when there is none.
struct EmbeddedMetadata {
    /// EXIF orientation, 1 to 8; 1 when absent. Always 1 for HEIF, whose decoders apply the
    /// container's own rotation.
    std::uint32_t orientation = 1;
    /// DateTimeOriginal with OffsetTimeOriginal and SubsecTimeOriginal, else the TIFF DateTime;
    /// local time without offset.
    std::optional<std::chrono::system_clock::time_point> captureDate;
};

/// Reads the EXIF block of `data` (JPEG APP1, PNG eXIf, HEIF Exif item). Never throws: damaged or
/// absent metadata gives the defaults.
EmbeddedMetadata readEmbeddedMetadata(std::span<const std::uint8_t> data, ImageFormat format);

/// The instant of an EXIF date text "yyyy:MM:dd HH:mm:ss" with an optional offset text "+hh:mm";
/// without an offset the text is read in the machine's local time zone. Nothing when malformed.
std::optional<std::chrono::system_clock::time_point> parseExifDate(std::string_view date,
                                                                   std::string_view offset);

} // namespace ph::detail
