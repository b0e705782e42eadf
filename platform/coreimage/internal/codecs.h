// The PNG, JPEG and HEIF codecs behind CGImageSource and CIContext's representations. Decoders
// check the stored dimensions before allocating and throw ci::ImageError for anything they
// cannot decode; they never read outside the data they are given.
#pragma once

#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/image_properties.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ci::internal {

/// Decoders refuse images with more pixels than this (a decompression bomb guard).
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

enum class ImageFormat { unknown, png, jpeg, heif };

/// The format from the data's first bytes.
ImageFormat sniffFormat(std::span<const std::uint8_t> data);
/// The image type identifier ("public.png", "public.jpeg", "public.heic").
std::string_view typeIdentifier(ImageFormat format);

/// Throws unless width × height (both non-zero) stays within kMaxImagePixels and the bitmap's
/// byte size fits in memory arithmetic.
void checkDimensions(std::uint64_t width, std::uint64_t height, std::string_view format);

struct DecodedImage {
    cg::CGImage image;
    cg::ImageProperties properties;
};

/// Straight (unpremultiplied) 8-bit RGBA rows, the top row first.
struct EncoderInput {
    const std::uint8_t* pixels = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t bytesPerRow = 0;
    bool hasAlpha = true; ///< false when every alpha byte is 255
    /// The space the pixels are in; the file is labelled with it.
    cg::CGColorSpace colorSpace = cg::CGColorSpace::sRGB();
};

cg::ImageProperties readPNGProperties(std::span<const std::uint8_t> data);
DecodedImage decodePNG(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> encodePNG(const EncoderInput& input);

cg::ImageProperties readJPEGProperties(std::span<const std::uint8_t> data);
DecodedImage decodeJPEG(std::span<const std::uint8_t> data);
/// `quality` 1 to 100; the properties' orientation, TIFF, EXIF and GPS entries become EXIF.
std::vector<std::uint8_t> encodeJPEG(const EncoderInput& input, int quality,
                                     const cg::ImageProperties& properties);

/// `data`, a JPEG, with its EXIF, XMP and IPTC replaced by those `properties` give (written as
/// encodeJPEG writes them, the ICC profile the file has deciding the colour-space entry); the
/// compressed picture and every other segment as they were. Nothing when the segments before
/// the picture cannot be followed.
std::optional<std::vector<std::uint8_t>> jpegWithProperties(std::span<const std::uint8_t> data,
                                                            const cg::ImageProperties& properties);

/// As decodeJPEG through TurboJPEG's scaled DCT: at the smallest of its scales whose picture is
/// still at least `longerSide` pixels on its longer side (the stored size when none is smaller).
DecodedImage decodeJPEGReduced(std::span<const std::uint8_t> data, std::size_t longerSide);

cg::ImageProperties readHEIFProperties(std::span<const std::uint8_t> data);
DecodedImage decodeHEIF(std::span<const std::uint8_t> data);
/// The primary image's smallest thumbnail that is at least `longerSide` pixels on its longer side,
/// decoded upright (with the primary image's properties); nothing when it has no such thumbnail.
std::optional<DecodedImage> decodeHEIFThumbnail(std::span<const std::uint8_t> data,
                                                std::size_t longerSide);
/// `quality` 0 to 100 (lossy).
std::vector<std::uint8_t> encodeHEIF(const EncoderInput& input, int quality);

/// An 8-bit RGBA or RGBX bitmap (alpha last) made smaller by averaging boxes of `factor` × `factor`
/// pixels (the last row and column of boxes may be narrower); colours are weighted by alpha.
cg::CGImage reduceByBoxes(const cg::CGImage& image, std::size_t factor);

/// EXIF (a TIFF structure, optionally after "Exif\0\0") into properties: the orientation at the
/// top level and the "{TIFF}", "{Exif}" and "{GPS}" dictionaries. Unreadable EXIF adds nothing.
void readExif(std::span<const std::uint8_t> exif, cg::ImageProperties& properties);
/// The EXIF block ("Exif\0\0" + TIFF) for the properties, or nothing when they hold no entry
/// EXIF can carry. `width` and `height` update the pixel dimensions.
std::vector<std::uint8_t> writeExif(const cg::ImageProperties& properties, std::size_t width,
                                    std::size_t height);
/// True when the EXIF marks the pixels Adobe RGB (1998) without a profile: ColorSpace
/// "uncalibrated" with the interoperability index "R03".
bool exifMarksAdobeRGB(std::span<const std::uint8_t> exif);
/// The XMP packet with what it says of the picture (orientation, pixel size) and of its capture
/// dates made to agree with `properties`; everything else as it was.
std::string amendedXMP(std::string_view packet, const cg::ImageProperties& properties,
                       std::size_t width, std::size_t height);
/// IPTC datasets with their creation dates made to agree with the EXIF dates of `properties`.
std::vector<std::uint8_t> amendedIPTC(std::span<const std::uint8_t> iim,
                                      const cg::ImageProperties& properties);
/// The IPTC datasets of a Photoshop image-resource block (JPEG APP13), or nothing.
std::vector<std::uint8_t> iptcFromPhotoshopResources(std::span<const std::uint8_t> resources);
/// A Photoshop image-resource block holding the IPTC datasets only.
std::vector<std::uint8_t> photoshopResourcesWithIPTC(std::span<const std::uint8_t> iim);
/// Sets the XMP packet under kImagePropertyXMPData when it is one a JPEG segment can carry.
void keepXMP(std::span<const std::uint8_t> packet, cg::ImageProperties& properties);

/// The description of an ICC profile, or an empty string.
std::string iccProfileName(std::span<const std::uint8_t> profile);

} // namespace ci::internal
