// The cloud side of an erase: a reduced copy of the photo and its mask goes to the backend's
// callable function "removeWithMask"; the inpainted reply is colour-matched to the photo, scaled
// back to its size and pasted in through the mask's edge band.
#pragma once

#include "pipeline/inpainting/inpainting.h"
#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/ci_image.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace backend {
class Functions;
}

namespace vx {

/// The largest number of pixels (width × height) of the images sent to the cloud.
inline constexpr double kCloudPixelBudget = 1'048'000;

/// Reply images with more pixels than this are refused before they are decoded: sixteen times
/// the budget still admits a reply upscaled four times per side.
inline constexpr std::uint64_t kMaxReplyImagePixels = 16 * 1'048'000;

/// (width, height) unchanged when width × height ≤ `budget`; otherwise both scaled by
/// √(budget ÷ (width × height)) and truncated toward zero (4032 × 3024 gives 1182 × 886).
cg::CGSize fitSizeToPixelBudget(double budget, double width, double height);

/// The request's mask image: opaque white where `mask` is opaque, opaque black where it is
/// transparent, blended by its alpha in between; over the mask's extent.
ci::CIImage makeWhiteOnBlackMask(const ci::CIImage& mask);

/// Decodes a reply image. Data that names its colour profile decodes with it; data that does not
/// is taken to be sRGB. Nothing when the data is no image this layer decodes, or when its header
/// declares more than `maxPixels` pixels.
std::optional<ci::CIImage> decodeAssumingSRGB(std::span<const std::uint8_t> data,
                                              std::uint64_t maxPixels = kMaxReplyImagePixels);

/// `result` with its red, green and blue scaled so that their means outside the mask match the
/// photo's (measured in linear sRGB); `result` unchanged when its extent is empty, a channel's
/// mean is 0.001 or less on either side, or a ratio lies outside [0.8, 1.25]. `photo` and the
/// white-on-black `mask` are at the result's size. Never fails.
ci::CIImage matchColors(const ci::CIImage& result, const ci::CIImage& photo,
                        const ci::CIImage& mask);

/// The remote `Inpainting`: one instance serves every erase of the app's lifetime.
///
/// Fails with a `GeneralError` ("No colour space", "Could not make png data", "Data missing") or
/// with the callable's own error (a `backend::FunctionsError`: network, service, time-out),
/// passed on unchanged. Nothing is retried: the chain falls back to the device.
///
/// THREAD-SAFETY: `inpaint` may be called from any thread, several erases at once; each runs on
/// the shared worker pool and resumes there after the call. The callable-functions instance is
/// made once, on first use, even when two erases start together.
class FirebaseCloudInpainter final : public Inpainting {
public:
    /// Gives the callable-functions instance for a region; called at most once.
    using FunctionsProvider = std::function<backend::Functions&(const std::string& region)>;

    /// The backend's default app.
    FirebaseCloudInpainter();
    /// Functions from `provider` (tests give an app of their own).
    explicit FirebaseCloudInpainter(FunctionsProvider provider);

    concurrency::Task<ci::CIImage> inpaint(ci::CIImage image, ci::CIImage mask) override;

    /// The region of the function.
    static constexpr const char* region = "us-central1";
    /// The function's name.
    static constexpr const char* functionName = "removeWithMask";

private:
    backend::Functions& functions();

    FunctionsProvider provider_;
    std::once_flag functionsOnce_;
    backend::Functions* functions_ = nullptr; // set once, under functionsOnce_
};

} // namespace vx
