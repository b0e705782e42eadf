// Turns the graph of a TensorFlow Lite model into a TorchScript method with its weights as module
// attributes, so that a learned network shipped as a .tflite file runs in the lite interpreter.
// Images stay NCHW inside the method (the file's are NHWC): weights are permuted once here.
#pragma once

#include "tools/compiled_model/compiled_model_writer.h"
#include "tools/default_models/tflite_model.h"

#include <string>
#include <vector>

namespace vx::tools {

/// A network as TorchScript: `source` defines `def NAME(self, x: Tensor) -> List[Tensor]`, taking
/// the graph's one input (rank 4 as NCHW) and giving its outputs in the graph's order (rank 4 as
/// NCHW, others as the file shapes them); `constants` are the weights it reads as
/// `self.NAME_<tensor>`, float32.
struct ConvertedNetwork {
    std::string source;
    std::vector<ModelConstant> constants;
};

/// Converts `model` into the method `name`. Weights behind DEQUANTIZE (float16) and DENSIFY are
/// folded into float32 constants. Operators: ADD, SUB, MUL (fused activations), CONV_2D,
/// DEPTHWISE_CONV_2D, AVERAGE_POOL_2D, MAX_POOL_2D, CONCATENATION, DEPTH_TO_SPACE, PAD, RESHAPE,
/// RESIZE_BILINEAR, MEAN, LOGISTIC, RELU, RELU6, HARD_SWISH, PRELU, and the custom transposed
/// convolution with bias ("Convolution2DTransposeBias"). Throws std::runtime_error naming the
/// first operator it cannot convert, or a tensor whose shape the operator does not allow.
ConvertedNetwork convertTfliteNetwork(const TfliteModel& model, const std::string& name);

} // namespace vx::tools
