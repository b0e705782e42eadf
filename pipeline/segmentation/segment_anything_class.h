// The Segment-Anything model set on one device: the image encoder run once per photo, the prompt
// encoder and the mask decoder once per tap, with the image processor's GPU work around them.
#pragma once

#include "pipeline/segmentation/image_processor.h"
#include "pipeline/segmentation/segment_anything_models.h"
#include "pipeline/segmentation/segmenting.h"
#include "platform/foundation/bundle.h"
#include "platform/metal/mtl_command_queue.h"
#include "platform/metal/mtl_device.h"

#include <memory>
#include <optional>
#include <vector>

namespace vx {

/// The model set of one segmenter.
///
/// States: empty → models loaded (`loadModels`) → photo encoded (`encode`). `loadModels` loads
/// in this order, each step stored as it succeeds: the image processor's pipelines, "ImageEncoder"
/// (CPU and GPU), the constant tensor "image_embeddings.bin" [1, 256, 64, 64], "PromptEncoder"
/// (default settings), "MaskDecoder" (all compute units). A failing step ends the load with its
/// error and the steps after it do not run; what the steps before stored stays. The encoded
/// photo is dropped at the start of every load, so a failed re-load never leaves the previous
/// photo's embeddings to answer taps with.
///
/// THREAD-SAFETY: one call at a time (the owning segmenter serialises them); every call blocks
/// its worker thread until the models and the GPU have finished.
class SegmentAnythingClass final : public Segmenting {
public:
    /// Makes a command queue on `device` and an image processor with Segment-Anything's
    /// normalisation; models come from `bundle` (which must outlive it). Throws the
    /// `GeneralError` "No command queue" when the device gives none.
    explicit SegmentAnythingClass(std::shared_ptr<mtl::MTLDevice> device,
                                  const foundation::Bundle& bundle = foundation::Bundle::main());

    void loadModels() override;
    void encode(std::shared_ptr<mtl::MTLTexture> texture) override;
    std::vector<DecodedMask> decodeMasks(const std::vector<Point>& points) override;

    /// What is loaded, for tests and diagnostics.
    const ImageProcessor& imageProcessor() const { return imageProcessor_; }
    bool hasImageEncoder() const { return imageEncoder_.has_value(); }
    bool hasPromptEncoder() const { return promptEncoder_.has_value(); }
    bool hasMaskDecoder() const { return maskDecoder_.has_value(); }
    const std::shared_ptr<ml::MLMultiArray>& imagePointEmbeddings() const {
        return imagePointEmbeddings_;
    }
    const std::shared_ptr<ml::MLMultiArray>& imageEmbeddings() const { return imageEmbeddings_; }

private:
    std::shared_ptr<mtl::MTLDevice> device_;
    std::shared_ptr<mtl::MTLCommandQueue> commandQueue_;
    ImageProcessor imageProcessor_;
    std::optional<ImageEncoder> imageEncoder_;
    std::optional<PromptEncoder> promptEncoder_;
    std::optional<MaskDecoder> maskDecoder_;
    std::shared_ptr<ml::MLMultiArray> imagePointEmbeddings_;
    std::shared_ptr<ml::MLMultiArray> imageEmbeddings_;
    const foundation::Bundle& bundle_;
};

} // namespace vx
