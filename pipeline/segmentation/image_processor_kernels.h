// The two compute kernels of the "image_processor_ios" library and the parameter blocks they
// read: "preprocessing_kernel" resizes and normalises a photo into the image encoder's three
// planes, "postprocessing_kernel" stretches the valid region of a low-resolution mask over the
// photo's size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

/// The preprocessing parameters, passed by value at buffer index 0 (48 bytes; the three-float
/// vectors take 16 bytes each, as GPU vectors of three do).
struct PreprocessingParameters {
    float mean[3];
    std::uint32_t meanPadding = 0;
    float std[3];
    std::uint32_t stdPadding = 0;
    std::uint32_t resizedWidth = 0;
    std::uint32_t resizedHeight = 0;
    /// 1024 − resized width: with the resized width, the distance between rows of a plane.
    std::uint32_t paddingWidth = 0;
    std::uint32_t padding = 0;
};
static_assert(sizeof(PreprocessingParameters) == 48);
static_assert(offsetof(PreprocessingParameters, std) == 16);
static_assert(offsetof(PreprocessingParameters, resizedWidth) == 32);
static_assert(offsetof(PreprocessingParameters, resizedHeight) == 36);
static_assert(offsetof(PreprocessingParameters, paddingWidth) == 40);

/// The post-processing parameters, passed by value at buffer index 0 (8 bytes): the fractions of
/// the low-resolution mask's width and height that hold the photo.
struct PostprocessingParameters {
    float validFractionX = 1;
    float validFractionY = 1;
};
static_assert(sizeof(PostprocessingParameters) == 8);

/// The kernels' names, as the library file lists them.
inline constexpr const char* kPreprocessingKernelName = "preprocessing_kernel";
inline constexpr const char* kPostprocessingKernelName = "postprocessing_kernel";

/// Registers both kernels with the compute layer under their names (once per process; later
/// calls do nothing).
///
/// "preprocessing_kernel": texture 0 the photo (RGBA8Unorm or BGRA8Unorm), buffer 0 the
/// parameters, buffers 1, 2, 3 the red, green and blue planes (element (y, x) at y × (resized
/// width + padding width) + x, each element the buffer's attribute stride apart). Every thread
/// (x, y) inside resized width × height writes (value − mean[c]) / std[c] for the photo's
/// channel c (0 to 1) resampled to the resized size: the average over the pixel's footprint when
/// shrinking, bilinear when enlarging. Nothing outside that region is written.
///
/// "postprocessing_kernel": texture 0 the low-resolution mask and texture 1 the output (both
/// R32Float), buffer 0 the parameters. Every thread (x, y) inside the output writes the mask's
/// value, bilinear, at the matching place of the region from the mask's origin spanning the
/// valid fractions of its width and height, clamped to that region's edge texels.
void registerImageProcessorKernels();

} // namespace vx
