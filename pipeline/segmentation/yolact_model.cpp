/*
 * Locates the compiled model's folder in the bundle and loads it during construction, then runs
 * predictions on inputs that hand over their pixel buffer by feature name.
 */
#include "pipeline/segmentation/yolact_model.h"

namespace vx {

std::optional<ml::MLFeatureValue> yolactInput::featureValueForName(const std::string& name) const {
    if (name == "image")
        return ml::MLFeatureValue::featureValueWithPixelBuffer(image);
    return std::nullopt;
}

yolact::yolact(const ml::MLModelConfiguration& configuration, const foundation::Bundle& bundle) {
    const auto folder = bundle.path(kResourceName, kResourceExtension);
    if (!folder)
        throw ml::MLModelError(ml::MLModelErrorCode::io,
                               "The compiled model \"yolact\" is not among the resources in " +
                                   bundle.resourcePath().string());
    // If this load or the folder check throws, no `yolact` object exists, so `prediction`
    // dereferences `model` without checking it.
    model = ml::MLModel::load(*folder, configuration);
}

std::unique_ptr<ml::MLFeatureProvider>
yolact::prediction(const yolactInput& input, const ml::MLPredictionOptions& options) const {
    return model->prediction(input, options);
}

} // namespace vx
