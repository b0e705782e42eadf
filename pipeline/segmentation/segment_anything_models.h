// The three Segment-Anything models of the app's resources behind typed wrappers: each input
// type names its features and hands out their values, each wrapper loads its compiled model and
// reads its outputs by name, checking what the segmenter relies on before anyone uses it.
#pragma once

#include "platform/coreml/ml_feature_provider.h"
#include "platform/coreml/ml_model.h"
#include "platform/coreml/ml_multi_array.h"
#include "platform/foundation/bundle.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vx {

/// The image encoder's input: "input", float32 [1, 3, 1024, 1024].
class ImageEncoderInput final : public ml::MLFeatureProvider {
public:
    explicit ImageEncoderInput(std::shared_ptr<ml::MLMultiArray> input) : input(std::move(input)) {}
    std::set<std::string> featureNames() const override;
    std::optional<ml::MLFeatureValue> featureValueForName(const std::string& name) const override;

    std::shared_ptr<ml::MLMultiArray> input;
};

/// The prompt encoder's input: "points", float32 [1, n, 2], and "labels", float32 [1, n].
class PromptEncoderInput final : public ml::MLFeatureProvider {
public:
    PromptEncoderInput(std::shared_ptr<ml::MLMultiArray> points,
                       std::shared_ptr<ml::MLMultiArray> labels)
        : points(std::move(points)), labels(std::move(labels)) {}
    std::set<std::string> featureNames() const override;
    std::optional<ml::MLFeatureValue> featureValueForName(const std::string& name) const override;

    std::shared_ptr<ml::MLMultiArray> points;
    std::shared_ptr<ml::MLMultiArray> labels;
};

/// The mask decoder's input: the photo's embeddings, the constant positional encoding and the
/// prompt's sparse and dense embeddings.
class MaskDecoderInput final : public ml::MLFeatureProvider {
public:
    MaskDecoderInput(std::shared_ptr<ml::MLMultiArray> imageEmbeddings,
                     std::shared_ptr<ml::MLMultiArray> imagePointEmbeddings,
                     std::shared_ptr<ml::MLMultiArray> sparsePromptEmbeddings,
                     std::shared_ptr<ml::MLMultiArray> densePromptEmbeddings)
        : imageEmbeddings(std::move(imageEmbeddings)),
          imagePointEmbeddings(std::move(imagePointEmbeddings)),
          sparsePromptEmbeddings(std::move(sparsePromptEmbeddings)),
          densePromptEmbeddings(std::move(densePromptEmbeddings)) {}
    std::set<std::string> featureNames() const override;
    std::optional<ml::MLFeatureValue> featureValueForName(const std::string& name) const override;

    std::shared_ptr<ml::MLMultiArray> imageEmbeddings;
    std::shared_ptr<ml::MLMultiArray> imagePointEmbeddings;
    std::shared_ptr<ml::MLMultiArray> sparsePromptEmbeddings;
    std::shared_ptr<ml::MLMultiArray> densePromptEmbeddings;
};

/// The image encoder's output.
struct ImageEncoderOutput {
    /// "output": the photo's embeddings.
    std::shared_ptr<ml::MLMultiArray> output;
};

/// The prompt encoder's outputs.
struct PromptEncoderOutput {
    std::shared_ptr<ml::MLMultiArray> sparseEmbeddings;
    std::shared_ptr<ml::MLMultiArray> denseEmbeddings;
};

/// The mask decoder's outputs.
struct MaskDecoderOutput {
    /// "masks": float32 [1, M, h, w], M candidates at low resolution.
    std::shared_ptr<ml::MLMultiArray> masks;
    /// "iou_predictions": M predicted quality scores.
    std::shared_ptr<ml::MLMultiArray> iou_predictions;
};

/// Each wrapper loads "NAME.mlmodelc" from a bundle with a configuration (a load failure passes
/// through as the runtime's `MLModelError`; a folder that is not there is the `GeneralError`
/// "No compiled model NAME.mlmodelc") and predicts with default options. A prediction failure
/// passes through unchanged; a result without a named output, or one that is not a float32
/// multi-array, is the `GeneralError` "The model NAME gave no multi-array "FEATURE"".
///
/// THREAD-SAFETY: as `ml::MLModel`: any thread; predictions on one model are serialised.
class ImageEncoder {
public:
    static constexpr const char* kName = "ImageEncoder";
    ImageEncoder(const ml::MLModelConfiguration& configuration, const foundation::Bundle& bundle);
    ImageEncoderOutput prediction(const ImageEncoderInput& input,
                                  const ml::MLPredictionOptions& options = {}) const;
    std::shared_ptr<ml::MLModel> model;
};

class PromptEncoder {
public:
    static constexpr const char* kName = "PromptEncoder";
    PromptEncoder(const ml::MLModelConfiguration& configuration, const foundation::Bundle& bundle);
    PromptEncoderOutput prediction(const PromptEncoderInput& input,
                                   const ml::MLPredictionOptions& options = {}) const;
    std::shared_ptr<ml::MLModel> model;
};

class MaskDecoder {
public:
    static constexpr const char* kName = "MaskDecoder";
    MaskDecoder(const ml::MLModelConfiguration& configuration, const foundation::Bundle& bundle);
    MaskDecoderOutput prediction(const MaskDecoderInput& input,
                                 const ml::MLPredictionOptions& options = {}) const;
    std::shared_ptr<ml::MLModel> model;
};

} // namespace vx
