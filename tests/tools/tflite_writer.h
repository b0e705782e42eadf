// Writes TensorFlow Lite model files from plain values, for the conversion tests: one-operator
// graphs with known weights, and a shipped network with its float16 weights folded into float32
// buffers (the form Arm NN's parser reads).
#pragma once

#include "tools/default_models/tflite_model.h"

#include <cstdint>
#include <vector>

namespace vx::testing {

/// The bytes of a model file holding `model` as its one graph. Each operator's options are
/// written as the table of its builtin (the scalar fields `TfliteOperator::options` holds).
std::vector<std::uint8_t> writeTfliteModel(const tools::TfliteModel& model);

/// `model` with every DEQUANTIZE of a constant replaced by a float32 constant, and every DENSIFY
/// by the dense constant the reader made.
tools::TfliteModel foldDequantize(tools::TfliteModel model);

/// A float32 constant tensor.
tools::TfliteTensor constantTensor(std::vector<std::int64_t> shape,
                                   const std::vector<float>& values);
/// An int32 constant tensor.
tools::TfliteTensor integerTensor(std::vector<std::int64_t> shape,
                                  const std::vector<std::int32_t>& values);

} // namespace vx::testing
