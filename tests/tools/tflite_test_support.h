// Running a converted TensorFlow Lite graph in the model runtime, on NHWC values as the file's
// own runtime takes them, for the conversion tests.
#pragma once

#include "tools/default_models/tflite_model.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vx::testing {

/// Values of a tensor in the file's layout (NHWC for images), with its shape.
struct TensorValues {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

/// Converts `model`, writes it as a compiled model in `folder` and runs it on `input` (the
/// graph's one input, NHWC); gives every output of the graph in the file's layout.
std::vector<TensorValues> runConverted(const tools::TfliteModel& model, const TensorValues& input,
                                       const std::filesystem::path& folder);

/// The sample photo `name` scaled to `width` × `height` (nearest pixel), as NHWC RGB values
/// mapped from 0–255 onto [low, high].
TensorValues photoInput(const std::filesystem::path& photo, int width, int height, float low,
                        float high);

} // namespace vx::testing
