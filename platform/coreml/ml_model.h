// Core ML's model: a compiled model folder loaded with a configuration, predictions from named
// features to named features. The models run as TorchScript on libtorch's lite interpreter.
#pragma once

#include "platform/coreml/ml_error.h"
#include "platform/coreml/ml_feature_provider.h"
#include "platform/coreml/ml_model_description.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace ml {

/// How a model is loaded. A plain value: the model keeps a copy, so changing a configuration
/// after a load changes only later loads.
struct MLModelConfiguration {
    /// The processors the model may use; a description can refuse a setting.
    MLComputeUnits computeUnits = MLComputeUnits::all;
};

/// Options of one prediction. Nothing here changes how the module runs.
struct MLPredictionOptions {};

class TorchProgram;

/// A loaded model.
///
/// A compiled model is a folder "NAME.mlmodelc" holding two files: "model.ptl", a TorchScript
/// module saved for the lite interpreter, and "description.json", its inputs, outputs and
/// supported compute units (see `MLModelDescription`). A user can put a learned model in place
/// of a default one by exporting it with the same description.
///
///     ml::MLModelConfiguration configuration;
///     configuration.computeUnits = ml::MLComputeUnits::cpuAndGPU;
///     auto model = ml::MLModel::load(bundle.path("yolact", "mlmodelc").value(), configuration);
///     ml::MLDictionaryFeatureProvider input(
///         {{"image", ml::MLFeatureValue::featureValueWithPixelBuffer(buffer)}});
///     auto output = model->prediction(input);                   // throws MLModelError
///     auto detections = output->featureValueForName("var_1551")->multiArrayValue();
///
/// What is checked, each failure an `MLModelError` that names the model and the feature:
/// - at load: the folder and both files exist and are readable (io), the description parses
///   (io), the module loads (io: a corrupt or truncated module), the configuration's compute
///   units are among the description's (computeUnits);
/// - before the module runs: every described input is given, of the described kind, with the
///   described shape (multi-arrays) or pixel size and a 32-bit pixel format (images)
///   (featureType);
/// - after it runs: it gave as many outputs as described (or each by name, for a dictionary),
///   each a float32 tensor of the described rank and sizes (prediction). A module that throws
///   fails the prediction with the runtime's message (prediction).
/// Inputs are laid over the caller's memory without a copy (images are converted to float
/// planes); each output is an `MLMultiArray` over the runtime's tensor, which it keeps alive
/// (an output that shares an input's memory is copied, so it outlives the caller's buffers).
///
/// Tests and tools write model folders from TorchScript with `vx::tools::writeCompiledModel`
/// (tools/compiled_model), and fail a load or a prediction per setting with
/// `ScopedComputeUnitsFailure` or with a description whose "computeUnits" leaves it out.
///
/// THREAD-SAFETY: a model may be used from any thread; predictions on one model are serialised
/// (the interpreter's module is not safe to run twice at once); separate models run in parallel.
class MLModel {
public:
    /// Loads the compiled model in the folder `compiledModelURL`.
    static std::shared_ptr<MLModel> load(const std::filesystem::path& compiledModelURL,
                                         const MLModelConfiguration& configuration = {});

    ~MLModel();
    MLModel(const MLModel&) = delete;
    MLModel& operator=(const MLModel&) = delete;

    /// The model's inputs, outputs and supported compute units.
    const MLModelDescription& modelDescription() const { return description_; }
    /// The configuration it was loaded with.
    const MLModelConfiguration& configuration() const { return configuration_; }
    /// The model's folder.
    const std::filesystem::path& url() const { return url_; }

    /// Runs the model on `input`; the result holds one multi-array per described output.
    std::unique_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options = {}) const;

private:
    MLModel(std::filesystem::path url, MLModelConfiguration configuration,
            MLModelDescription description, std::unique_ptr<TorchProgram> program);

    std::filesystem::path url_;
    std::string name_;
    MLModelConfiguration configuration_;
    MLModelDescription description_;
    std::unique_ptr<TorchProgram> program_;
    mutable std::mutex running_;
};

/// Test seam: while alive, every load (or every prediction) of a model with `units` fails with
/// `MLModelError` (generic), for all models or only for the folder named `modelName`
/// ("yolact"). Guards nest and may be made on any thread; the failure is seen process-wide.
class ScopedComputeUnitsFailure {
public:
    enum class Stage { load, prediction };
    ScopedComputeUnitsFailure(Stage stage, MLComputeUnits units, std::string modelName = {});
    ~ScopedComputeUnitsFailure();
    ScopedComputeUnitsFailure(const ScopedComputeUnitsFailure&) = delete;
    ScopedComputeUnitsFailure& operator=(const ScopedComputeUnitsFailure&) = delete;

private:
    Stage stage_;
    MLComputeUnits units_;
    std::string modelName_;
};

} // namespace ml
