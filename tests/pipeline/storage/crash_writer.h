// What the crash tests' writer saves in round n, shared with the test that checks it.
#pragma once

#include "platform/coreimage/ci_image.h"

#include <string>
#include <vector>

namespace crash_writer {

inline constexpr std::size_t kWidth = 64;
inline constexpr std::size_t kHeight = 48;

/// The blue of every pixel of round n's image.
inline std::uint8_t blueOf(long n) {
    return static_cast<std::uint8_t>(28 + (n * 41) % 200);
}

/// The pending result's photo identifier in round n.
inline std::string photoIdFor(long n) {
    return "photo-" + std::to_string(n);
}

/// Round n's image: a gradient in red and green, blue telling the round.
inline ci::CIImage imageFor(long n) {
    std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
    for (std::size_t y = 0; y < kHeight; ++y)
        for (std::size_t x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &pixels[(y * kWidth + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 3);
            p[1] = static_cast<std::uint8_t>(y * 4);
            p[2] = blueOf(n);
            p[3] = 255;
        }
    auto bitmap = cg::CGImage::create(kWidth, kHeight, 8, 32, kWidth * 4, cg::CGColorSpace::sRGB(),
                                      {cg::CGImageAlphaInfo::noneSkipLast}, std::move(pixels));
    return ci::CIImage(*bitmap);
}

} // namespace crash_writer
