/*
 * Runs the tap segmentation models in sequence and holds what passes between them. Loading fills
 * the optional models and the constant tensor, encoding turns a photo texture into stored
 * embeddings, and decoding combines those embeddings with the prompt for a tap. The stored
 * embeddings link the slow step per photo to the quick one per tap, so loading must come first,
 * then encoding, then decoding.
 */
#include "pipeline/segmentation/segment_anything_class.h"

#include "services/general_error.h"

namespace vx {

namespace {

std::shared_ptr<mtl::MTLCommandQueue> makeCommandQueue(mtl::MTLDevice& device) {
    auto queue = device.newCommandQueue();
    if (!queue)
        throw GeneralError::make("No command queue");
    return queue;
}

} // namespace

// The queue is made from the member because the parameter has already been moved from; this relies
// on the device being declared before the queue and the image processor in the class.
SegmentAnythingClass::SegmentAnythingClass(std::shared_ptr<mtl::MTLDevice> device,
                                           const foundation::Bundle& bundle)
    : device_(std::move(device)), commandQueue_(makeCommandQueue(*device_)),
      imageProcessor_(device_, kSegmentAnythingMean, kSegmentAnythingStd, bundle), bundle_(bundle) {
}

void SegmentAnythingClass::loadModels() {
    // The embeddings belong to the photo the old models encoded: whatever happens below, taps
    // must not be answered from them any more.
    imageEmbeddings_.reset();
    imageProcessor_.loadPipelines();
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = ml::MLComputeUnits::cpuAndGPU;
    // Emplacing destroys the old model before building the new one, so a load that throws leaves
    // this optional empty rather than holding the earlier model.
    imageEncoder_.emplace(configuration, bundle_);
    imagePointEmbeddings_ =
        imageProcessor_.loadTensorFile("image_embeddings", "bin", {1, 256, 64, 64});
    promptEncoder_.emplace(ml::MLModelConfiguration(), bundle_);
    configuration.computeUnits = ml::MLComputeUnits::all;
    maskDecoder_.emplace(configuration, bundle_);
}

void SegmentAnythingClass::encode(std::shared_ptr<mtl::MTLTexture> texture) {
    if (!imageEncoder_)
        throw GeneralError::make("Not loaded");
    auto input = imageProcessor_.preprocess(texture, *commandQueue_);
    imageEmbeddings_ = imageEncoder_->prediction(ImageEncoderInput(std::move(input))).output;
}

std::vector<DecodedMask> SegmentAnythingClass::decodeMasks(const std::vector<Point>& points) {
    // Checks every piece, since a load that stopped halfway can leave some of them set and others
    // empty.
    if (!promptEncoder_ || !imageEmbeddings_ || !imagePointEmbeddings_ || !maskDecoder_)
        throw GeneralError::make("Not loaded");
    const PromptEncoderOutput prompt =
        promptEncoder_->prediction(imageProcessor_.makePromptInput(points));
    const MaskDecoderOutput decoded = maskDecoder_->prediction(MaskDecoderInput(
        imageEmbeddings_, imagePointEmbeddings_, prompt.sparseEmbeddings, prompt.denseEmbeddings));
    std::vector<std::shared_ptr<mtl::MTLTexture>> textures =
        imageProcessor_.postprocess(decoded.masks, *commandQueue_);
    const ml::MLMultiArray& scores = *decoded.iou_predictions;
    // Textures and scores are matched by index, so the shorter list sets the count: 3 textures
    // with 4 scores give 3 pairs, and the last score is dropped.
    const std::size_t pairs = std::min<std::size_t>(textures.size(), scores.count());
    std::vector<DecodedMask> masks;
    masks.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i)
        masks.emplace_back(std::move(textures[i]), scores[static_cast<std::int64_t>(i)]);
    return masks;
}

} // namespace vx
