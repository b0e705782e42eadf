/*
 * Allocates zeroed pixel buffers of four bytes per pixel, refusing unknown formats and sides of
 * zero or above 65536 before any pixel memory is taken; copies of the result share one pixel
 * block.
 */
#include "platform/coreimage/cv_pixel_buffer.h"

#include "platform/coreimage/failure_injection.h"

namespace ci {

std::optional<CVPixelBuffer> CVPixelBuffer::create(std::size_t width, std::size_t height,
                                                   std::uint32_t pixelFormatType,
                                                   CVPixelBufferAttributes attributes) {
    if (testing::shouldFail(testing::kPixelBufferFailure))
        return std::nullopt;
    if (pixelFormatType != kCVPixelFormatType_32BGRA &&
        pixelFormatType != kCVPixelFormatType_32RGBA &&
        pixelFormatType != kCVPixelFormatType_32ARGB)
        return std::nullopt;
    constexpr std::size_t kMaxSide = 1 << 16;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return std::nullopt;
    CVPixelBuffer buffer;
    buffer.width_ = width;
    buffer.height_ = height;
    buffer.format_ = pixelFormatType;
    // Rounds the row up to a multiple of 64 bytes: 10 pixels take 40 and get 64, 17 take 68 and
    // get 128.
    buffer.bytesPerRow_ = (width * 4 + 63) / 64 * 64;
    buffer.attributes_ = attributes;
    buffer.pixels_ = std::make_shared<std::vector<std::uint8_t>>(buffer.bytesPerRow_ * height, 0);
    return buffer;
}

} // namespace ci
