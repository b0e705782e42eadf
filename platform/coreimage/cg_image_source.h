// Image I/O's image source: encoded data (PNG, JPEG, HEIF) read for its properties and decoded
// into a bitmap.
#pragma once

#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/image_properties.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace cg {

/// Encoded image data of a known format. Decoding and reading properties check the data; a
/// corrupt, truncated or oversized image throws `ci::ImageError` (or gives nothing from the
/// `copy...`/`create...AtIndex` forms).
///
/// THREAD-SAFETY: immutable; any thread may use it.
class CGImageSource {
public:
    /// A source over the data, or nothing when it is not PNG, JPEG or HEIF.
    static std::optional<CGImageSource>
    create(std::shared_ptr<const std::vector<std::uint8_t>> data);
    /// As above, copying the bytes.
    static std::optional<CGImageSource> create(std::span<const std::uint8_t> data);

    /// "public.png", "public.jpeg" or "public.heic".
    std::string_view type() const;
    /// The number of images (one: only the primary image is read).
    std::size_t count() const { return 1; }
    /// The properties of image `index` (throws `ci::ImageError`): pixel size, orientation, profile
    /// name and the "{TIFF}", "{Exif}", "{GPS}" dictionaries.
    ImageProperties properties(std::size_t index = 0) const;
    /// As properties, or nothing.
    std::optional<ImageProperties> copyPropertiesAtIndex(std::size_t index) const;
    /// The decoded bitmap as stored (orientation not applied): RGBA with straight alpha when the
    /// image has alpha, RGBX otherwise, in the space the file states (its ICC profile, PNG's
    /// sRGB, gAMA and cHRM chunks, HEIF's colour boxes), sRGB when it states none or one that
    /// cannot be used. Throws `ci::ImageError`.
    CGImage createImage(std::size_t index = 0) const;
    /// As createImage, or nothing.
    std::optional<CGImage> createImageAtIndex(std::size_t index) const;

private:
    CGImageSource() = default;
    int format_ = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> data_;
};

/// Image I/O's CGImageDestinationCopyImageSource for a JPEG: `data` with its metadata (EXIF,
/// XMP, IPTC) replaced by what `properties` give, written as the JPEG encoder writes them, while
/// the compressed picture, its ICC profile and its other segments stay as they were. Nothing
/// when `data` is not a JPEG whose segments can be followed.
std::optional<std::vector<std::uint8_t>>
copyImageSourceSettingProperties(std::span<const std::uint8_t> data,
                                 const ImageProperties& properties);

} // namespace cg
