/*
 * Connects typed structs to models that know their inputs and outputs only by name. An input
 * object lists its feature names and answers the runtime's lookup for each; a wrapper loads its
 * compiled model on construction, runs it and picks the outputs by name. The name strings here
 * must match those in the compiled models exactly, and shared helpers turn a missing model folder
 * or an unusable output into an error naming the culprit.
 */
#include "pipeline/segmentation/segment_anything_models.h"

#include "services/general_error.h"

namespace vx {

namespace {

// A null array becomes an absent feature, the same answer as for an unknown name, so no feature
// value is ever built around a null pointer.
std::optional<ml::MLFeatureValue> valueOf(const std::shared_ptr<ml::MLMultiArray>& array) {
    if (!array)
        return std::nullopt;
    return ml::MLFeatureValue::featureValueWithMultiArray(array);
}

std::shared_ptr<ml::MLModel> loadModel(const char* name,
                                       const ml::MLModelConfiguration& configuration,
                                       const foundation::Bundle& bundle) {
    // The lookup comes first so that a missing resource is reported by model name; errors from the
    // load itself pass through untouched.
    const auto folder = bundle.path(name, "mlmodelc");
    if (!folder)
        throw GeneralError::make(std::string("No compiled model ") + name +
                                 ".mlmodelc in the resources");
    return ml::MLModel::load(*folder, configuration);
}

// The output `feature` as a float32 multi-array; anything else stops the call here.
std::shared_ptr<ml::MLMultiArray> output(const ml::MLFeatureProvider& result, const char* model,
                                         const char* feature) {
    // An absent feature, one that holds no multi-array and one with another element type all end
    // in the same error. Callers can therefore dereference the result and read it as float32
    // without checking again, as the mask decoding does with its scores.
    const auto value = result.featureValueForName(feature);
    auto array = value ? value->multiArrayValue() : nullptr;
    if (!array || array->dataType() != ml::MLMultiArrayDataType::float32)
        throw GeneralError::make(std::string("The model ") + model + " gave no multi-array \"" +
                                 feature + "\"");
    return array;
}

} // namespace

// Must stay in step with the lookup below: a name listed here but not handled there would come
// back without a value.
std::set<std::string> ImageEncoderInput::featureNames() const {
    return {"input"};
}

std::optional<ml::MLFeatureValue>
ImageEncoderInput::featureValueForName(const std::string& name) const {
    return name == "input" ? valueOf(input) : std::nullopt;
}

std::set<std::string> PromptEncoderInput::featureNames() const {
    return {"points", "labels"};
}

std::optional<ml::MLFeatureValue>
PromptEncoderInput::featureValueForName(const std::string& name) const {
    if (name == "points")
        return valueOf(points);
    if (name == "labels")
        return valueOf(labels);
    return std::nullopt;
}

std::set<std::string> MaskDecoderInput::featureNames() const {
    return {"imageEmbeddings", "imagePointEmbeddings", "sparsePromptEmbeddings",
            "densePromptEmbeddings"};
}

// The four members share one type, so the compiler cannot notice a name paired with the wrong
// array; each branch has to return the member of the same name.
std::optional<ml::MLFeatureValue>
MaskDecoderInput::featureValueForName(const std::string& name) const {
    if (name == "imageEmbeddings")
        return valueOf(imageEmbeddings);
    if (name == "imagePointEmbeddings")
        return valueOf(imagePointEmbeddings);
    if (name == "sparsePromptEmbeddings")
        return valueOf(sparsePromptEmbeddings);
    if (name == "densePromptEmbeddings")
        return valueOf(densePromptEmbeddings);
    return std::nullopt;
}

// Loading happens in the initialiser, so a failure throws out of the constructor and no wrapper
// without a loaded model comes into being.
ImageEncoder::ImageEncoder(const ml::MLModelConfiguration& configuration,
                           const foundation::Bundle& bundle)
    : model(loadModel(kName, configuration, bundle)) {}

ImageEncoderOutput ImageEncoder::prediction(const ImageEncoderInput& input,
                                            const ml::MLPredictionOptions& options) const {
    const auto result = model->prediction(input, options);
    return {output(*result, kName, "output")};
}

PromptEncoder::PromptEncoder(const ml::MLModelConfiguration& configuration,
                             const foundation::Bundle& bundle)
    : model(loadModel(kName, configuration, bundle)) {}

PromptEncoderOutput PromptEncoder::prediction(const PromptEncoderInput& input,
                                              const ml::MLPredictionOptions& options) const {
    const auto result = model->prediction(input, options);
    // The braces fill the struct by position and both fields have the same type, so swapping the
    // two calls would compile and silently exchange the embeddings. They also run left to right,
    // so if both outputs are missing, the sparse one is reported.
    return {output(*result, kName, "sparseEmbeddings"), output(*result, kName, "denseEmbeddings")};
}

MaskDecoder::MaskDecoder(const ml::MLModelConfiguration& configuration,
                         const foundation::Bundle& bundle)
    : model(loadModel(kName, configuration, bundle)) {}

MaskDecoderOutput MaskDecoder::prediction(const MaskDecoderInput& input,
                                          const ml::MLPredictionOptions& options) const {
    const auto result = model->prediction(input, options);
    // Both outputs are required: a result with masks but no scores fails here instead of reaching
    // the code that pairs them. The order again follows the fields of the struct.
    return {output(*result, kName, "masks"), output(*result, kName, "iou_predictions")};
}

} // namespace vx
