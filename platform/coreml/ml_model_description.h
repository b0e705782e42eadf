// What a compiled model says about itself: its input and output features (names, kinds, shapes)
// and the compute units it runs on. Read from the "description.json" of the model's folder.
#pragma once

#include "platform/coreml/ml_feature_provider.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ml {

/// Which processors a model may run on. Everything runs on the CPU here; the setting matters
/// because a model's description may refuse some of them.
enum class MLComputeUnits {
    cpuOnly,
    cpuAndGPU,
    all,
    cpuAndNeuralEngine,
};

/// The name used in descriptions and messages ("cpuAndGPU").
std::string_view toString(MLComputeUnits units);
/// The setting named `name`, or nothing.
std::optional<MLComputeUnits> computeUnitsNamed(std::string_view name);

/// The channel order in which an image input reaches the module.
enum class MLImageColorLayout { rgb, bgr };

/// One input or output feature.
struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::invalid;
    /// Multi-arrays: the sizes; −1 marks a size that may vary from call to call.
    std::vector<std::int64_t> shape;
    /// Images: the pixel size and the channel order of the float planes the module gets.
    std::int64_t pixelsWide = 0;
    std::int64_t pixelsHigh = 0;
    MLImageColorLayout colorLayout = MLImageColorLayout::rgb;
};

/// A model's description.
///
/// The JSON file, for example:
///
///     {"inputs":  [{"name": "image", "type": "image", "width": 640, "height": 640,
///                   "colorLayout": "RGB"}],
///      "outputs": [{"name": "var_1551", "type": "multiArray", "shape": [1, -1, 38]},
///                  {"name": "var_1631", "type": "multiArray", "shape": [1, 32, 138, 138]}],
///      "computeUnits": ["cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"]}
///
/// "computeUnits" is optional (every setting is accepted without it); "colorLayout" is "RGB"
/// (the default) or "BGR". The module's "forward" takes the inputs in the order listed: a
/// multi-array as a float32 tensor of its shape, an image as a float32 tensor [1, 3, height,
/// width] of channel values 0 to 255. It returns one tensor, a tuple or list of tensors in the
/// order of the outputs, or a dictionary of tensors by output name.
struct MLModelDescription {
    std::vector<MLFeatureDescription> inputDescriptions;
    std::vector<MLFeatureDescription> outputDescriptions;
    /// The settings the model accepts.
    std::vector<MLComputeUnits> supportedComputeUnits;

    /// The description in `json`; throws `MLModelError` (io) saying what is wrong with it.
    static MLModelDescription parse(std::string_view json);
    /// The description as JSON, in the form `parse` reads.
    std::string json() const;
    /// The input or output named `name`, or null.
    const MLFeatureDescription* input(std::string_view name) const;
    const MLFeatureDescription* output(std::string_view name) const;
    /// True when `units` is among the supported settings.
    bool supports(MLComputeUnits units) const;
};

/// The names of the files inside a compiled model's folder.
inline constexpr std::string_view kCompiledModelModuleFile = "model.ptl";
inline constexpr std::string_view kCompiledModelDescriptionFile = "description.json";

/// A shape as text: "[1, -1, 38]".
std::string shapeText(const std::vector<std::int64_t>& shape);

} // namespace ml
