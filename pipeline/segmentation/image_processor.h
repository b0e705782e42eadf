// The work around the Segment-Anything models on the GPU: the photo resized and normalised into
// the image encoder's input, the decoder's low-resolution masks brought back to the photo's size
// and blurred, the prompt built from tap points, and the constant tensor read from its file.
#pragma once

#include "pipeline/segmentation/image_processor_kernels.h"
#include "pipeline/segmentation/segment_anything_models.h"
#include "pipeline/segmentation/segmenting.h"
#include "platform/coreml/ml_multi_array.h"
#include "platform/foundation/bundle.h"
#include "platform/metal/mtl_buffer.h"
#include "platform/metal/mtl_command_queue.h"
#include "platform/metal/mtl_device.h"
#include "platform/metal/mtl_library.h"
#include "platform/metal/mtl_texture.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vx {

/// A photo's size after resizing into the encoder's square frame.
struct ResizedSize {
    std::size_t width = 0;
    std::size_t height = 0;
    bool operator==(const ResizedSize&) const = default;
};

/// The size of a `width` × `height` photo with its longer side made `inputSize` and the other
/// rounded half up (scale in 64-bit floats), but at least 1.
ResizedSize resizedSize(std::size_t width, std::size_t height, std::size_t inputSize = 1024);

/// The preprocessing parameter block for a photo resized to `resized` in a frame of `inputSize`.
PreprocessingParameters makePreprocessingParameters(const std::array<float, 3>& mean,
                                                    const std::array<float, 3>& std,
                                                    ResizedSize resized,
                                                    std::size_t inputSize = 1024);

/// The fractions of a `outputSize`-texel mask that hold a `width` × `height` photo:
/// round(outputSize / max × side) / outputSize per side, in 32-bit floats, halves away from zero.
PostprocessingParameters validFractions(std::size_t width, std::size_t height,
                                        std::size_t outputSize = 256);

/// Encodes a dispatch of `pipeline` over `width` × `height` threads in threadgroups of
/// (execution width, max threads / execution width): an exact grid on devices of GPU family
/// Common 3, whole threadgroups covering it elsewhere.
void dispatchByRule(mtl::MTLComputeCommandEncoder& encoder, const mtl::MTLDevice& device,
                    const mtl::MTLComputePipelineState& pipeline, std::size_t width,
                    std::size_t height);

/// The image processor of one segmenter.
///
/// `preprocess` writes the photo into one 12 MiB input buffer, made on first use and reused for
/// every photo: three planes of 1024 × 1024 float32 (red at 0, green at 4 MiB, blue at 8 MiB),
/// the resized photo in the top-left corner and zeros around it (cleared again on every call, so
/// that a smaller photo never shows the edges of the one before). The multi-array it returns
/// wraps that buffer without a copy, so it holds the last photo preprocessed.
///
///     ImageProcessor processor(device, kSegmentAnythingMean, kSegmentAnythingStd);
///     processor.loadPipelines();
///     auto input = processor.preprocess(texture, *queue);       // [1, 3, 1024, 1024]
///     ... run the models ...
///     auto masks = processor.postprocess(decoderMasks, *queue); // one texture per mask
///
/// Failures are `GeneralError`s that say what is missing or malformed: pipelines not loaded, a
/// resource or kernel not there, a GPU batch that failed, a mask array or tensor file of the
/// wrong shape or size; `postprocess` and `makePromptInput` before any `preprocess`. Shapes are
/// checked before any memory is wrapped.
///
/// THREAD-SAFETY: one call at a time (the calls share the input buffer and the remembered
/// sizes); each call blocks its thread until the GPU has finished.
class ImageProcessor {
public:
    /// A processor on `device` whose library and tensor files come from `bundle` (which must
    /// outlive it).
    ImageProcessor(std::shared_ptr<mtl::MTLDevice> device, std::array<float, 3> mean,
                   std::array<float, 3> std,
                   const foundation::Bundle& bundle = foundation::Bundle::main());

    /// Loads "image_processor_ios.metallib" and makes both pipelines, replacing earlier ones.
    void loadPipelines();
    /// The encoder's [1, 3, 1024, 1024] input for the photo in `texture` (RGBA8Unorm or
    /// BGRA8Unorm, rows from the top); remembers the photo's original and resized sizes.
    std::shared_ptr<ml::MLMultiArray> preprocess(const std::shared_ptr<mtl::MTLTexture>& texture,
                                                 mtl::MTLCommandQueue& commandQueue);
    /// One R32Float texture per plane of `masks` (float32 [1, M, h, w]) at the remembered
    /// original size, blurred with sigma 5, in plane order.
    std::vector<std::shared_ptr<mtl::MTLTexture>>
    postprocess(const std::shared_ptr<ml::MLMultiArray>& masks, mtl::MTLCommandQueue& commandQueue);
    /// The prompt for `points` (photo pixels), scaled into the resized frame.
    PromptEncoderInput makePromptInput(const std::vector<Point>& points) const;
    /// The float32 array of `shape` read from the resource `name`.`extension`, which must hold
    /// exactly the product of the shape times 4 bytes, little-endian, row-major.
    std::shared_ptr<ml::MLMultiArray> loadTensorFile(std::string_view name,
                                                     std::string_view extension,
                                                     const std::vector<std::int64_t>& shape) const;

    const std::shared_ptr<mtl::MTLDevice>& device() const { return device_; }
    std::optional<std::size_t> originalWidth() const { return originalWidth_; }
    std::optional<std::size_t> originalHeight() const { return originalHeight_; }
    std::optional<std::size_t> resizedWidth() const { return resizedWidth_; }
    std::optional<std::size_t> resizedHeight() const { return resizedHeight_; }
    /// The reused input buffer (nothing before the first `preprocess`).
    const std::shared_ptr<mtl::MTLBuffer>& inputBuffer() const { return inputBuffer_; }

    static constexpr std::size_t kInputSize = 1024;
    static constexpr std::size_t kOutputSize = 256;
    static constexpr std::size_t kPlaneBytes = kInputSize * kInputSize * 4;
    static constexpr std::size_t kInputBufferLength = 3 * kPlaneBytes;
    static constexpr float kBlurSigma = 5.0f;

private:
    std::shared_ptr<mtl::MTLDevice> device_;
    std::array<float, 3> mean_;
    std::array<float, 3> std_;
    std::size_t inputSize_ = kInputSize;
    std::size_t outputSize_ = kOutputSize;
    std::optional<std::size_t> originalWidth_;
    std::optional<std::size_t> originalHeight_;
    std::optional<std::size_t> resizedWidth_;
    std::optional<std::size_t> resizedHeight_;
    std::shared_ptr<mtl::MTLComputePipelineState> preprocessComputePipelineState_;
    std::shared_ptr<mtl::MTLComputePipelineState> postprocessComputePipelineState_;
    std::shared_ptr<mtl::MTLBuffer> inputBuffer_;
    const foundation::Bundle& bundle_;
};

/// Segment-Anything's normalisation (red, green, blue).
inline constexpr std::array<float, 3> kSegmentAnythingMean = {0.485f, 0.456f, 0.406f};
inline constexpr std::array<float, 3> kSegmentAnythingStd = {0.229f, 0.224f, 0.225f};

} // namespace vx
