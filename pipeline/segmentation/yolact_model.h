// The person model's interface, as a model compiler would generate it: the compiled model
// "yolact" among the app's resources, its one input and its two outputs.
#pragma once

#include "platform/coreimage/cv_pixel_buffer.h"
#include "platform/coreml/ml_model.h"
#include "platform/foundation/bundle.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace vx {

/// The input of "yolact": "image", a 640 × 640 32-bit BGRA pixel buffer.
class yolactInput final : public ml::MLFeatureProvider {
public:
    explicit yolactInput(ci::CVPixelBuffer image) : image(std::move(image)) {}
    /// {"image"}.
    std::set<std::string> featureNames() const override { return {"image"}; }
    /// The pixel buffer for "image"; nothing for any other name.
    std::optional<ml::MLFeatureValue> featureValueForName(const std::string& name) const override;

    ci::CVPixelBuffer image;
};

/// The loaded person model. Its outputs: "var_1551", detections [1, N, 6 + K] with rows
/// [x1, y1, x2, y2, score, class, K mask coefficients] in the input's pixels (origin top left,
/// y down); "var_1631", prototype masks [1, P, S, S].
class yolact {
public:
    /// The model's folder name and extension among the resources.
    static constexpr const char* kResourceName = "yolact";
    static constexpr const char* kResourceExtension = "mlmodelc";

    /// Loads "yolact.mlmodelc" from `bundle` with `configuration`. A missing folder or a load
    /// failure throws `ml::MLModelError`.
    explicit yolact(const ml::MLModelConfiguration& configuration,
                    const foundation::Bundle& bundle = foundation::Bundle::main());

    /// Runs the model; throws `ml::MLModelError`.
    std::unique_ptr<ml::MLFeatureProvider>
    prediction(const yolactInput& input, const ml::MLPredictionOptions& options = {}) const;

    std::shared_ptr<ml::MLModel> model;
};

} // namespace vx
