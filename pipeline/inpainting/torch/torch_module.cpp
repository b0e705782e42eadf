#include "pipeline/inpainting/torch/torch_module.h"

#include <c10/core/InferenceMode.h>
#include <c10/util/Exception.h>
#include <cstdio>
#include <exception>
#include <sstream>
#include <torch/csrc/jit/mobile/import.h>
#include <torch/csrc/jit/mobile/module.h>
#include <torch/torch.h>

namespace vx {

struct TorchModule::Impl {
    torch::jit::mobile::Module module;
};

namespace {

// The runtime's own message without its backtrace, on one line: the console line stands for one
// failure.
std::string messageOf(const std::exception& error) {
    std::string message = error.what();
    if (const auto* torchError = dynamic_cast<const c10::Error*>(&error))
        message = torchError->what_without_backtrace();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    for (char& c : message)
        if (c == '\n' || c == '\r')
            c = ' ';
    return message;
}

void report(const std::exception& error, std::string* failure) {
    const std::string message = messageOf(error);
    std::fprintf(stderr, "%s\n", message.c_str());
    if (failure)
        *failure = message;
}

std::string sizesOf(const at::Tensor& tensor) {
    std::ostringstream out;
    out << tensor.sizes();
    return out.str();
}

// Why `output` cannot be read as 3 × height × width planar floats, or empty when it can. Leading
// sizes of 1 (a batch of one) are accepted.
std::string outputProblem(const at::Tensor& output, std::int64_t width, std::int64_t height) {
    if (output.scalar_type() != at::kFloat)
        return std::string("The model's output has element type ") +
               c10::toString(output.scalar_type()) + ", not float";
    const auto sizes = output.sizes();
    bool shapeMatches = sizes.size() >= 3 && sizes[sizes.size() - 3] == 3 &&
                        sizes[sizes.size() - 2] == height && sizes[sizes.size() - 1] == width;
    for (std::size_t i = 0; shapeMatches && i + 3 < sizes.size(); ++i)
        shapeMatches = sizes[i] == 1;
    if (!shapeMatches)
        return "The model's output has sizes " + sizesOf(output) + ", not [1, 3, " +
               std::to_string(height) + ", " + std::to_string(width) + "]";
    if (!output.is_contiguous())
        return "The model's output is not contiguous";
    if (!output.device().is_cpu())
        return "The model's output is not in main memory";
    return {};
}

} // namespace

TorchModule::TorchModule(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

TorchModule::~TorchModule() = default;

std::unique_ptr<TorchModule> TorchModule::initWithFileAtPath(const std::string& path) {
    try {
        auto impl = std::make_unique<Impl>(Impl{torch::jit::_load_for_mobile(path)});
        return std::unique_ptr<TorchModule>(new TorchModule(std::move(impl)));
    } catch (const std::exception& error) {
        report(error, nullptr);
        return nullptr;
    }
}

std::optional<std::vector<std::uint8_t>> TorchModule::segmentImage(float* image, float* mask,
                                                                   std::int32_t width,
                                                                   std::int32_t height,
                                                                   std::string* failure) {
    try {
        const at::Tensor imageTensor =
            torch::from_blob(image, {1, 3, height, width}, torch::TensorOptions(torch::kFloat32));
        const at::Tensor maskTensor =
            torch::from_blob(mask, {1, 1, height, width}, torch::TensorOptions(torch::kFloat32));
        c10::InferenceMode guard(true);
        // A result that is not a tensor throws the runtime's own error here.
        const at::Tensor output = _impl->module.forward({imageTensor, maskTensor}).toTensor();
        if (std::string problem = outputProblem(output, width, height); !problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            if (failure)
                *failure = std::move(problem);
            return std::nullopt;
        }
        const float* values = output.data_ptr<float>();
        if (!values) {
            if (failure)
                *failure = "The model's output holds no data";
            return std::nullopt;
        }
        const std::size_t count = std::size_t(width) * std::size_t(height);
        const float* red = values;
        const float* green = values + count;
        const float* blue = values + 2 * count;
        std::vector<std::uint8_t> bytes(count * 3);
        std::uint8_t* out = bytes.data();
        for (std::size_t i = 0; i < count; ++i, out += 3) {
            out[0] = outputByte(red[i]);
            out[1] = outputByte(green[i]);
            out[2] = outputByte(blue[i]);
        }
        return bytes;
    } catch (const std::exception& error) {
        report(error, failure);
        return std::nullopt;
    }
}

} // namespace vx
