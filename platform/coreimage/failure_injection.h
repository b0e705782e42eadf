// Test hooks that make chosen image operations fail, so that callers' fallbacks ("a filter that
// yields nothing", "a render that gives no bitmap") can be exercised with real images.
#pragma once

#include <string>
#include <string_view>

namespace ci::testing {

/// Names of the failure points besides filter names (a filter fails under its own name, for
/// example "CISourceInCompositing").
inline constexpr std::string_view kRenderFailure = "render";
inline constexpr std::string_view kColorSpaceFailure = "colorSpace";
inline constexpr std::string_view kBitmapContextFailure = "bitmapContext";
inline constexpr std::string_view kPNGEncoderFailure = "pngEncoder";
inline constexpr std::string_view kJPEGEncoderFailure = "jpegEncoder";
inline constexpr std::string_view kHEIFEncoderFailure = "heifEncoder";
inline constexpr std::string_view kPixelBufferFailure = "pixelBuffer";

/// While alive, the named operation fails everywhere in the process: filters yield nothing,
/// renders and encoders give no data, colour spaces, bitmap contexts and pixel buffers cannot
/// be made.
///
/// THREAD-SAFETY: guards may be created and destroyed on any thread; the failure is seen by
/// every thread while the guard lives. Guards nest (the point fails until the last one ends).
class ScopedFailure {
public:
    explicit ScopedFailure(std::string_view point);
    ~ScopedFailure();
    ScopedFailure(const ScopedFailure&) = delete;
    ScopedFailure& operator=(const ScopedFailure&) = delete;

private:
    std::string point_;
};

/// True while a guard for `point` lives. Called by the image layer at each failure point.
bool shouldFail(std::string_view point);

} // namespace ci::testing
