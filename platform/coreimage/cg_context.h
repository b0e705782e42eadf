// Core Graphics bitmap contexts: 8-bit premultiplied RGBA (or ARGB) memory that bitmaps are
// drawn into and read back from, as the pixel-packing code uses them.
#pragma once

#include "platform/coreimage/cg_color_space.h"
#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/cg_image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace cg {

/// A bitmap context: pixels the caller can read and write, with drawing of bitmaps into a
/// rectangle (bottom-left coordinates, source-over in the context's own encoding, as Core
/// Graphics composites 8-bit contexts).
///
/// THREAD-SAFETY: one thread at a time.
class CGContext {
public:
    /// A context over `data` (not owned; at least bytesPerRow × height bytes), or over zeroed
    /// memory of its own when `data` is null. 8 bits per component, 32 bits per pixel, alpha
    /// premultiplied or skipped (premultipliedLast, premultipliedFirst, noneSkipLast,
    /// noneSkipFirst) in either byte order. Nothing for other layouts, too small a row, or when
    /// a test makes bitmap contexts fail.
    static std::optional<CGContext> makeBitmap(void* data, std::size_t width, std::size_t height,
                                               std::size_t bitsPerComponent,
                                               std::size_t bytesPerRow, CGColorSpace colorSpace,
                                               CGBitmapInfo bitmapInfo);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    const CGColorSpace& colorSpace() const { return colorSpace_; }
    CGBitmapInfo bitmapInfo() const { return bitmapInfo_; }
    /// The first byte of the top row.
    std::uint8_t* data() const { return data_; }

    /// Draws `image` scaled into `rect` over what the context holds.
    void draw(const CGImage& image, const CGRect& rect);
    /// A bitmap of the current pixels (copied).
    std::optional<CGImage> makeImage() const;

private:
    CGContext() = default;
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::size_t bytesPerRow_ = 0;
    CGColorSpace colorSpace_ = CGColorSpace::deviceRGB();
    CGBitmapInfo bitmapInfo_;
    CGPixelComponents components_;
    std::shared_ptr<std::vector<std::uint8_t>> owned_;
    std::uint8_t* data_ = nullptr;
};

} // namespace cg
