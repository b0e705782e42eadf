// A TensorFlow Lite model file (a flatbuffer) read into plain values: the tensors of its first
// graph with their constant data, and its operators in the order they run, for the build to turn
// the learned networks that npm packages ship into TorchScript.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vx::tools {

/// The element types of a tensor, by the file's numbers.
enum class TfliteType : int { float32 = 0, float16 = 1, int32 = 2, uint8 = 3, int64 = 4 };

/// A tensor of the graph: its shape (NHWC for images), element type, and its constant bytes, empty
/// unless it is a weight.
struct TfliteTensor {
    std::string name;
    std::vector<std::int64_t> shape;
    int type = 0;
    std::vector<std::uint8_t> data;

    /// The number of elements.
    std::int64_t elements() const;
    /// The constant values as floats (float32 or float16 data); throws std::runtime_error when the
    /// tensor holds no data of that kind or not as many values as its shape says.
    std::vector<float> floats() const;
    /// The constant values as 32-bit integers; throws std::runtime_error as `floats` does.
    std::vector<std::int32_t> integers() const;
};

/// Builtin operator numbers the converter knows.
namespace tflite_op {
inline constexpr int kAdd = 0, kAveragePool2d = 1, kConcatenation = 2, kConv2d = 3,
                     kDepthwiseConv2d = 4, kDequantize = 6, kFullyConnected = 9, kLogistic = 14,
                     kMaxPool2d = 17, kMul = 18, kRelu = 19, kRelu6 = 21, kReshape = 22,
                     kResizeBilinear = 23, kCustom = 32, kPad = 34, kMean = 40, kSub = 41,
                     kPrelu = 54, kTransposeConv = 67, kHardSwish = 117;
} // namespace tflite_op

/// One operator: its builtin number (or kCustom with `customCode`), its input and output tensors
/// (−1 for an absent optional input), and its options as (field number → integer) for the scalar
/// fields the file sets; `customOptions` holds a custom operator's raw option bytes.
struct TfliteOperator {
    int builtin = -1;
    std::string customCode;
    std::vector<int> inputs, outputs;
    std::map<int, std::int64_t> options;
    std::vector<std::uint8_t> customOptions;

    /// The option `field`, or `fallback` when the file leaves it at its default.
    std::int64_t option(int field, std::int64_t fallback) const;
};

/// The first graph of a model file.
struct TfliteModel {
    std::vector<TfliteTensor> tensors;
    std::vector<TfliteOperator> operators;
    std::vector<int> inputs, outputs;
};

/// Reads `path`. Throws std::runtime_error naming the file and what is wrong with it: unreadable,
/// not a flatbuffer that holds a model, or out of bounds anywhere.
TfliteModel readTfliteModel(const std::filesystem::path& path);
/// Reads a model from the bytes of a file; `name` is used in errors.
TfliteModel parseTfliteModel(const std::vector<std::uint8_t>& bytes, const std::string& name);

} // namespace vx::tools
