// A TensorFlow Lite model file (a flatbuffer) read into plain values: the tensors of its first
// graph with their constant data, and its operators in the order they run, for the build to turn
// the learned networks that npm packages ship into TorchScript.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vx::tools {

/// The element types of a tensor, by the file's numbers.
enum class TfliteType : int { float32 = 0, float16 = 1, int32 = 2, uint8 = 3, int64 = 4 };

/// How a sparse constant is stored (the file's sparsity parameters): its axes in `traversalOrder`
/// (those past the tensor's rank are blocks of the axes `blockMap` names), each dense or in
/// compressed rows (`segments` delimit each parent's run of `indices`).
struct TfliteSparsity {
    struct Level {
        bool compressed = false;
        std::int64_t denseSize = 0;
        std::vector<std::int64_t> segments, indices;
    };
    std::vector<int> traversalOrder, blockMap;
    std::vector<Level> levels;
};

/// The dense bytes (row-major over `shape`, zero where nothing is stored) of a sparse constant
/// whose stored elements of `elementBytes` each are `stored`. Throws std::runtime_error when the
/// parameters do not fit the shape or the stored elements.
std::vector<std::uint8_t> densified(const std::vector<std::int64_t>& shape,
                                    std::size_t elementBytes, const TfliteSparsity& sparsity,
                                    const std::vector<std::uint8_t>& stored);

/// A tensor of the graph: its shape (NHWC for images), element type, and its constant bytes, empty
/// unless it is a weight (a sparse weight's bytes are made dense as the file is read).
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
                     kDepthwiseConv2d = 4, kDepthToSpace = 5, kDequantize = 6, kFullyConnected = 9,
                     kLogistic = 14, kMaxPool2d = 17, kMul = 18, kRelu = 19, kRelu6 = 21,
                     kReshape = 22, kResizeBilinear = 23, kCustom = 32, kPad = 34, kMean = 40,
                     kSub = 41, kPrelu = 54, kTransposeConv = 67, kHardSwish = 117, kDensify = 124;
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
/// Where the file whose path ends in `name` lies in a package's packed assets, as [start, end) in
/// bytes, by the loader script that lists them (`"filename": "…", "start": N, "end": M`). Throws
/// std::runtime_error when the script lists no such file.
std::pair<std::uint64_t, std::uint64_t> packedFileRange(const std::string& loader,
                                                        const std::string& name);
/// Reads the model `name` out of the packed assets `assets`, at the place the loader script
/// `loader` gives for it. Throws std::runtime_error when the script does not list it, the assets
/// are shorter than its end, or the slice is not a model file (its identifier "TFL3").
TfliteModel readPackedTfliteModel(const std::filesystem::path& loader,
                                  const std::filesystem::path& assets, const std::string& name);
/// Reads a model from the bytes of a file; `name` is used in errors.
TfliteModel parseTfliteModel(const std::vector<std::uint8_t>& bytes, const std::string& name);

} // namespace vx::tools
