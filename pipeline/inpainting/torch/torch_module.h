// The on-device inpainting model behind a plain interface: float buffers in, RGB bytes out. It
// loads and runs on the model runtime's lite-interpreter program (platform/coreml/torch), so that
// one file of the tree loads archives and sees libtorch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx {

/// One loaded lite-interpreter module with a "forward"(image, mask) → image method.
///
/// Made for one erase and dropped when it ends: nothing of the runtime is shared between
/// instances.
///
///     auto module = TorchModule::initWithFileAtPath(path);        // nothing: see stderr
///     auto bytes = module->segmentImage(image.data(), mask.data(), w8, h8);
///
/// Runtime exceptions never leave this class: each is written to stderr as one line holding its
/// message alone, and the call gives nothing.
///
/// THREAD-SAFETY: one thread at a time per instance; separate instances may run at once on
/// different threads.
class TorchModule {
public:
    ~TorchModule();
    TorchModule(const TorchModule&) = delete;
    TorchModule& operator=(const TorchModule&) = delete;

    /// Loads the lite-interpreter archive at `path` (UTF-8). Nothing when the runtime cannot load
    /// it.
    static std::unique_ptr<TorchModule> initWithFileAtPath(const std::string& path);

    /// Runs "forward" on `image` (3 × height × width floats, planar RGB, top row first) and
    /// `mask` (height × width floats, 1 where masked). The buffers are wrapped, not copied, and
    /// must stay alive for the call. Gives width × height × 3 bytes (RGB per pixel, top row first),
    /// each v(x) = the low 8 bits of trunc(x × 255), so values outside [0, 1] wrap around; NaN
    /// gives 0 and values past the 32-bit range saturate before the cut (+∞ → 255, −∞ → 0).
    /// Nothing when the run throws or the output is not a contiguous float tensor of exactly
    /// 3 × height × width elements; `failure`, when given, then says why.
    std::optional<std::vector<std::uint8_t>> segmentImage(float* image, float* mask,
                                                          std::int32_t width, std::int32_t height,
                                                          std::string* failure = nullptr);

private:
    struct Impl;
    explicit TorchModule(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

/// The output conversion of `segmentImage` for one value. Out-of-range conversions are undefined
/// in C++, so they are pinned to what the phones' converters give: saturation, and 0 for NaN.
inline std::uint8_t outputByte(float value) {
    const float scaled = value * 255.0f;
    std::int32_t integer = 0; // NaN
    if (scaled >= 2147483648.0f)
        integer = INT32_MAX;
    else if (scaled >= -2147483648.0f)
        integer = static_cast<std::int32_t>(scaled);
    else if (scaled < -2147483648.0f)
        integer = INT32_MIN;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(integer) & 0xFFu);
}

} // namespace vx
