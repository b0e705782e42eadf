// The working size of the on-device model and the packing of bitmaps into its float tensors.
#pragma once

#include "platform/coreimage/cg_image.h"

#include <optional>
#include <utility>
#include <vector>

namespace vx {

/// The largest number of pixels the on-device model is given.
inline constexpr double kOnDevicePixelBudget = 562'500;

/// Each side floored to a multiple of 8 (8 × trunc(side ÷ 8)).
std::pair<double, double> floorToMultipleOf8(double width, double height);

/// The model's working size for a photo of `width` × `height`: reduced to the pixel budget when
/// larger (keeping the aspect ratio), then floored to multiples of 8 in every case
/// (4032 × 3024 → 864 × 648, 750 × 750 → 744 × 744, 1920 × 1080 → 1000 × 560).
std::pair<double, double> onDeviceWorkingSize(double width, double height);

/// The bitmap as 3 × W × H floats: the red plane, then green, then blue, each row by row from the
/// top, every value the 8-bit component ÷ 255 of the bitmap drawn into a premultiplied RGBA
/// context in device RGB. Nothing when that context cannot be made.
std::optional<std::vector<float>> planarRGBFloats(const cg::CGImage& image);

/// The bitmap's coverage as W × H floats in the same order: 1 where its alpha drawn into the same
/// kind of context is not 0 (any coverage at all), 0 elsewhere. Nothing when the context cannot
/// be made.
std::optional<std::vector<float>> maskFloats(const cg::CGImage& image);

} // namespace vx
