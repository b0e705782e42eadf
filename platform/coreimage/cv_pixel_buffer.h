// Core Video's pixel buffer: a block of pixel rows that Core Image renders into and that model
// inputs are read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ci {

/// Pixel formats a buffer can hold (the four-character codes Core Video uses).
inline constexpr std::uint32_t kCVPixelFormatType_32BGRA = 0x42475241; // 'BGRA'
inline constexpr std::uint32_t kCVPixelFormatType_32RGBA = 0x52474241; // 'RGBA'
inline constexpr std::uint32_t kCVPixelFormatType_32ARGB = 0x00000020;

/// Creation attributes.
struct CVPixelBufferAttributes {
    bool cgImageCompatibility = false;         ///< kCVPixelBufferCGImageCompatibilityKey
    bool cgBitmapContextCompatibility = false; ///< kCVPixelBufferCGBitmapContextCompatibilityKey
};

/// A pixel buffer: rows of 8-bit premultiplied pixels, the top row first, each row
/// `bytesPerRow()` bytes (padded to 64). Copies share the same pixels, as buffer references do.
///
/// THREAD-SAFETY: the object may be copied on any thread; writers and readers of the pixels
/// must not overlap (a render completes before its caller reads).
class CVPixelBuffer {
public:
    /// A zeroed buffer; nothing for a zero or oversized side, an unknown format, or when a test
    /// makes pixel-buffer creation fail.
    static std::optional<CVPixelBuffer> create(std::size_t width, std::size_t height,
                                               std::uint32_t pixelFormatType,
                                               CVPixelBufferAttributes attributes = {});

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::uint32_t pixelFormatType() const { return format_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    const CVPixelBufferAttributes& attributes() const { return attributes_; }
    /// The first byte of the top row.
    std::uint8_t* baseAddress() const { return pixels_->data(); }
    /// The size of the pixel memory.
    std::size_t dataSize() const { return pixels_->size(); }

private:
    CVPixelBuffer() = default;
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::uint32_t format_ = 0;
    std::size_t bytesPerRow_ = 0;
    CVPixelBufferAttributes attributes_;
    std::shared_ptr<std::vector<std::uint8_t>> pixels_;
};

} // namespace ci
