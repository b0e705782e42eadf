/*
 * Wraps a loaded model program so that callers pass raw float planes and get interleaved RGB
 * bytes. Loading yields a module or null; a run wraps the caller's buffers as tensors, checks the
 * output's type, sizes, layout and data, and then reads it through plain pointers. That check has
 * to come first, because the conversion loop does no bounds or stride checks of its own.
 */
#include "pipeline/inpainting/torch/torch_module.h"

#include "platform/coreml/torch/torch_program.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace vx {

struct TorchModule::Impl {
    std::unique_ptr<ml::TorchProgram> program;
};

namespace {

// The console line stands for one failure: the runtime's message alone.
void report(const std::string& message, std::string* failure) {
    std::fprintf(stderr, "%s\n", message.c_str());
    if (failure)
        *failure = message;
}

std::string sizesOf(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Walks from the last dimension, where the stride must be 1, multiplying up the sizes. For sizes
// [1, 3, 4, 5] the expected strides are 1, 5, 20 and 60, so a channels-last stride of 3 at the end
// fails at once. A dimension of size 1 is skipped, as its stride is never stepped over.
bool isContiguous(const ml::TensorResult& output) {
    std::int64_t expected = 1;
    for (std::size_t i = output.shape.size(); i-- > 0;) {
        if (output.shape[i] != 1 && output.strides[i] != expected)
            return false;
        expected *= output.shape[i];
    }
    return true;
}

// Why `output` cannot be read as 3 × height × width planar floats, or empty when it can. Leading
// sizes of 1 (a batch of one) are accepted.
std::string outputProblem(const ml::TensorResult& output, std::int64_t width, std::int64_t height) {
    if (output.elementType != "Float")
        return "The model's output has element type " + output.elementType + ", not float";
    const auto& sizes = output.shape;
    // The rank test comes first: with fewer than three sizes the unsigned subtractions would wrap
    // and index out of range.
    bool shapeMatches = sizes.size() >= 3 && sizes[sizes.size() - 3] == 3 &&
                        sizes[sizes.size() - 2] == height && sizes[sizes.size() - 1] == width;
    for (std::size_t i = 0; shapeMatches && i + 3 < sizes.size(); ++i)
        shapeMatches = sizes[i] == 1;
    if (!shapeMatches)
        return "The model's output has sizes " + sizesOf(sizes) + ", not [1, 3, " +
               std::to_string(height) + ", " + std::to_string(width) + "]";
    if (!isContiguous(output))
        return "The model's output is not contiguous";
    if (!output.data)
        return "The model's output holds no data";
    return {};
}

} // namespace

TorchModule::TorchModule(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

// Defined here because unique_ptr can delete Impl only where the type is complete.
TorchModule::~TorchModule() = default;

std::unique_ptr<TorchModule> TorchModule::initWithFileAtPath(const std::string& path) {
    try {
        auto impl = std::make_unique<Impl>(Impl{ml::TorchProgram::load(path)});
        // The constructor is private, so make_unique could not call it.
        return std::unique_ptr<TorchModule>(new TorchModule(std::move(impl)));
    } catch (const std::runtime_error& error) {
        report(error.what(), nullptr);
        return nullptr;
    }
}

std::optional<std::vector<std::uint8_t>> TorchModule::segmentImage(float* image, float* mask,
                                                                   std::int32_t width,
                                                                   std::int32_t height,
                                                                   std::string* failure) {
    // The model gets the runtime's threads, as it is set up to, and its output is read only
    // where it lies: a layout other than planar is refused, not copied into shape.
    ml::RunOptions options;
    options.singleThreaded = false;
    options.contiguousOutputs = false;
    ml::TensorResult output;
    try {
        // Strides count elements, not bytes: a 512 × 512 image has {786432, 262144, 512, 1}.
        // Widening height first keeps the products out of 32-bit arithmetic.
        output = _impl->program->runForTensor(
            {{image,
              {1, 3, height, width},
              {3 * std::int64_t(height) * width, std::int64_t(height) * width, width, 1}},
             {mask,
              {1, 1, height, width},
              {std::int64_t(height) * width, std::int64_t(height) * width, width, 1}}},
            options);
    } catch (const std::runtime_error& error) {
        report(error.what(), failure);
        return std::nullopt;
    }
    if (std::string problem = outputProblem(output, width, height); !problem.empty()) {
        report(problem, failure);
        return std::nullopt;
    }
    // Each plane holds count floats. At 4 × 2, count is 8, so pixel 5 takes elements 5, 13 and 21
    // and fills bytes 15 to 17.
    const std::size_t count = std::size_t(width) * std::size_t(height);
    const float* red = output.data;
    const float* green = output.data + count;
    const float* blue = output.data + 2 * count;
    std::vector<std::uint8_t> bytes(count * 3);
    std::uint8_t* out = bytes.data();
    for (std::size_t i = 0; i < count; ++i, out += 3) {
        out[0] = outputByte(red[i]);
        out[1] = outputByte(green[i]);
        out[2] = outputByte(blue[i]);
    }
    return bytes;
}

} // namespace vx
