// Core Graphics bitmaps: an immutable 8-bit-per-component image with its row layout, alpha
// arrangement and colour space. Rows run from the top of the picture to its bottom.
#pragma once

#include "platform/coreimage/cg_color_space.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace cg {

/// Where the alpha component sits and whether the colour is premultiplied by it.
enum class CGImageAlphaInfo {
    none,               ///< RGB, 24 bits per pixel, opaque
    premultipliedLast,  ///< RGBA, colour premultiplied by alpha
    premultipliedFirst, ///< ARGB, colour premultiplied by alpha
    last,               ///< RGBA, straight (unpremultiplied) colour
    first,              ///< ARGB, straight colour
    noneSkipLast,       ///< RGBX: the fourth byte is ignored, opaque
    noneSkipFirst,      ///< XRGB: the first byte is ignored, opaque
};

/// The order of the four bytes of a 32-bit pixel. Little-endian reverses them (premultipliedFirst
/// with order32Little is BGRA in memory).
enum class CGImageByteOrderInfo { orderDefault, order32Big, order32Little };

/// Alpha arrangement and byte order together, as Core Graphics combines them.
struct CGBitmapInfo {
    CGImageAlphaInfo alpha = CGImageAlphaInfo::premultipliedLast;
    CGImageByteOrderInfo byteOrder = CGImageByteOrderInfo::orderDefault;
    bool operator==(const CGBitmapInfo&) const = default;
};

/// Byte offsets of red, green, blue and alpha inside one pixel (-1 when absent).
struct CGPixelComponents {
    int red = 0;
    int green = 1;
    int blue = 2;
    int alpha = 3;
    int bytesPerPixel = 4;
    bool premultiplied = true;
};

/// The component layout of an 8-bit pixel of `bitsPerPixel` (24 or 32) with `info`, or nothing
/// for combinations that do not exist (24 bits with alpha, 32 bits without).
std::optional<CGPixelComponents> pixelComponents(std::size_t bitsPerPixel, CGBitmapInfo info);

/// An immutable bitmap (cheap to copy: the pixels are shared).
///
/// THREAD-SAFETY: immutable; any thread may read and copy it.
class CGImage {
public:
    /// A bitmap over `data`: 8 bits per component, 24 bits per pixel (alpha none) or 32 bits per
    /// pixel; `bytesPerRow` at least width × bytes per pixel; `data` at least bytesPerRow ×
    /// (height − 1) + the last row's bytes. Nothing when a rule is broken or a side is zero.
    static std::optional<CGImage> create(std::size_t width, std::size_t height,
                                         std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                                         std::size_t bytesPerRow, CGColorSpace colorSpace,
                                         CGBitmapInfo bitmapInfo,
                                         std::shared_ptr<const std::vector<std::uint8_t>> data);
    /// As above, taking the bytes.
    static std::optional<CGImage> create(std::size_t width, std::size_t height,
                                         std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                                         std::size_t bytesPerRow, CGColorSpace colorSpace,
                                         CGBitmapInfo bitmapInfo, std::vector<std::uint8_t> data);
    /// As above, over `size` bytes at `data` that `owner` keeps alive.
    static std::optional<CGImage> create(std::size_t width, std::size_t height,
                                         std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                                         std::size_t bytesPerRow, CGColorSpace colorSpace,
                                         CGBitmapInfo bitmapInfo, std::shared_ptr<const void> owner,
                                         const std::uint8_t* data, std::size_t size);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bitsPerComponent() const { return 8; }
    std::size_t bitsPerPixel() const { return bitsPerPixel_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    const CGColorSpace& colorSpace() const { return colorSpace_; }
    CGBitmapInfo bitmapInfo() const { return bitmapInfo_; }
    CGImageAlphaInfo alphaInfo() const { return bitmapInfo_.alpha; }
    /// Where each component sits in a pixel.
    const CGPixelComponents& components() const { return components_; }

    /// All the bytes, the top row first.
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    /// The first byte of row `y` (0 is the top row).
    const std::uint8_t* row(std::size_t y) const { return data_ + y * bytesPerRow_; }
    /// What keeps the bytes alive (shared by every copy of the image).
    const std::shared_ptr<const void>& owner() const { return owner_; }

private:
    CGImage() = default;
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::size_t bitsPerPixel_ = 32;
    std::size_t bytesPerRow_ = 0;
    CGColorSpace colorSpace_ = CGColorSpace::sRGB();
    CGBitmapInfo bitmapInfo_;
    CGPixelComponents components_;
    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace cg
