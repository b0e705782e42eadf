// Small images built pixel by pixel, and renders read back as plain arrays, for the image-layer
// tests.
#pragma once

#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vx::testing {

using Pixel8 = std::array<std::uint8_t, 4>;
using PixelF = std::array<float, 4>;

/// A width × height RGBA bitmap; `pixel(x, row)` gives the bytes at column x, row from the top.
inline cg::CGImage makeBitmap(std::size_t width, std::size_t height,
                              const std::function<Pixel8(std::size_t x, std::size_t row)>& pixel,
                              cg::CGImageAlphaInfo alpha = cg::CGImageAlphaInfo::premultipliedLast,
                              cg::CGColorSpace space = cg::CGColorSpace::sRGB()) {
    std::vector<std::uint8_t> bytes(width * height * 4);
    for (std::size_t row = 0; row < height; ++row)
        for (std::size_t x = 0; x < width; ++x) {
            const Pixel8 p = pixel(x, row);
            std::copy(p.begin(), p.end(),
                      bytes.begin() + static_cast<std::ptrdiff_t>((row * width + x) * 4));
        }
    return *cg::CGImage::create(width, height, 8, 32, width * 4, space,
                                {alpha, cg::CGImageByteOrderInfo::order32Big}, std::move(bytes));
}

/// A mask image: opaque white where `on(x, row)`, transparent elsewhere.
inline ci::CIImage makeMask(std::size_t width, std::size_t height,
                            const std::function<bool(std::size_t x, std::size_t row)>& on) {
    return ci::CIImage(makeBitmap(width, height, [&](std::size_t x, std::size_t row) {
        return on(x, row) ? Pixel8{255, 255, 255, 255} : Pixel8{0, 0, 0, 0};
    }));
}

/// A width × height image of one colour, as an 8-bit bitmap.
inline ci::CIImage makeSolidImage(Pixel8 colour, std::size_t width, std::size_t height) {
    return ci::CIImage(makeBitmap(width, height, [&](std::size_t, std::size_t) { return colour; }));
}

/// A mask opaque over columns [x0, x1) and Core Image rows [y0, y1) (y up) of a width × height
/// frame.
inline ci::CIImage makeBoxMask(std::size_t width, std::size_t height, std::size_t x0,
                               std::size_t y0, std::size_t x1, std::size_t y1) {
    return makeMask(width, height, [=](std::size_t x, std::size_t row) {
        const std::size_t y = height - 1 - row;
        return x >= x0 && x < x1 && y >= y0 && y < y1;
    });
}

/// Linear premultiplied floats of a render over `rect`, indexed [(y - rect.y) * width + (x -
/// rect.x)] with y up (Core Image coordinates).
struct FloatRender {
    cg::CGRect rect;
    std::vector<PixelF> pixels;
    std::size_t width() const { return static_cast<std::size_t>(rect.width()); }
    std::size_t height() const { return static_cast<std::size_t>(rect.height()); }
    /// The pixel at Core Image coordinates (x, y).
    const PixelF& at(long x, long y) const {
        return pixels[static_cast<std::size_t>(y - static_cast<long>(rect.minY())) * width() +
                      static_cast<std::size_t>(x - static_cast<long>(rect.minX()))];
    }
};

inline std::optional<FloatRender> renderFloats(const ci::CIImage& image, const cg::CGRect& rect,
                                               const ci::CIContext& context = ci::CIContext()) {
    FloatRender r;
    r.rect = rect;
    const std::size_t w = static_cast<std::size_t>(rect.width()),
                      h = static_cast<std::size_t>(rect.height());
    std::vector<PixelF> topDown(w * h);
    if (!context.render(image, topDown.data(), static_cast<std::ptrdiff_t>(w * sizeof(PixelF)),
                        rect, ci::CIFormat::RGBAf, cg::CGColorSpace::linearSRGB()))
        return std::nullopt;
    r.pixels.resize(w * h);
    for (std::size_t row = 0; row < h; ++row)
        std::copy(topDown.begin() + static_cast<std::ptrdiff_t>(row * w),
                  topDown.begin() + static_cast<std::ptrdiff_t>((row + 1) * w),
                  r.pixels.begin() + static_cast<std::ptrdiff_t>((h - 1 - row) * w));
    return r;
}

/// The bytes of pixel (x, row) of a 32-bit bitmap (row 0 at the top).
inline Pixel8 pixelAt(const cg::CGImage& image, std::size_t x, std::size_t row) {
    const std::uint8_t* p = image.row(row) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

inline std::string describe(const Pixel8& p) {
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) +
           ", " + std::to_string(p[3]) + ")";
}

} // namespace vx::testing
