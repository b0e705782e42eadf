// What the process of stop_after_home_app.cpp erases and keeps, for it and for the test that
// stops it: a 4032 × 3024 photo (smaller in the sanitizer build, below), and a result whose colour
// steps in eight bands across.
#pragma once

#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_image.h"

#include <cstdint>
#include <vector>

namespace stop_after_home {

// The address sanitizer's build runs the image code many times slower: unoptimised, a
// 12-megapixel write took 46 s, past the 30 s of background time the platform gives. That build
// stops a result of a sixteenth of the size instead. Its processes also take one to two minutes
// to start and half a minute to end (libtorch's static registrations and their teardown, every
// allocation instrumented), so it waits longer for both and stops the process fewer times: what
// it looks for there is memory misuse on the stop's path, which a few stops reach.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_STOP_AFTER_HOME_REDUCED 1
#endif
#endif
#ifdef VX_STOP_AFTER_HOME_REDUCED
inline constexpr std::size_t kWidth = 1008, kHeight = 756;
inline constexpr int kSlowdown = 4, kTrials = 4;
#else
inline constexpr std::size_t kWidth = 4032, kHeight = 3024;
inline constexpr int kSlowdown = 1, kTrials = 20;
#endif
inline constexpr std::size_t kBand = kWidth / 8;

// The result's red at column x (its green is 90, its blue 160).
inline std::uint8_t redAt(std::size_t x) {
    return static_cast<std::uint8_t>(20 + 30 * (x / kBand));
}

inline ci::CIImage result() {
    std::vector<std::uint8_t> bytes(kWidth * kHeight * 4);
    for (std::size_t y = 0; y < kHeight; ++y)
        for (std::size_t x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &bytes[(y * kWidth + x) * 4];
            p[0] = redAt(x), p[1] = 90, p[2] = 160, p[3] = 255;
        }
    return ci::CIImage(
        *cg::CGImage::create(kWidth, kHeight, 8, 32, kWidth * 4, cg::CGColorSpace::sRGB(),
                             {cg::CGImageAlphaInfo::premultipliedLast}, std::move(bytes)));
}

inline ci::CIImage photo() {
    return ci::CIImage::constantColor(ci::CIColor(0.5, 0.5, 0.5))
        .cropped({0, 0, double(kWidth), double(kHeight)});
}

} // namespace stop_after_home
