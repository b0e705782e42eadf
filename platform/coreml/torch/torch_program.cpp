#include "platform/coreml/torch/torch_program.h"

#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>
#include <c10/util/Exception.h>
#include <exception>
#include <omp.h>
#include <stdexcept>
#include <torch/csrc/jit/mobile/import.h>
#include <torch/csrc/jit/mobile/module.h>
#include <torch/torch.h>

namespace ml::detail {

struct TorchProgram::Impl {
    torch::jit::mobile::Module module;
};

namespace {

// The runtime's message without its backtrace, on one line.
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

// The module's operators run on the calling thread alone, for the call: the app's work already
// spreads over the worker pool, and the runtime's spinning helper threads only fight it (on a busy
// machine a small model ran a hundred times slower with them). The thread's own setting comes back
// afterwards, for whatever else runs there.
class SingleThreaded {
public:
    SingleThreaded() : previous_(at::get_num_threads()) { omp_set_num_threads(1); }
    ~SingleThreaded() { omp_set_num_threads(previous_); }
    SingleThreaded(const SingleThreaded&) = delete;
    SingleThreaded& operator=(const SingleThreaded&) = delete;

private:
    int previous_;
};

TensorResult resultOf(const c10::IValue& value, std::optional<std::string> name,
                      const std::vector<c10::IValue>& inputs) {
    if (!value.isTensor())
        throw std::runtime_error("the module gave a " + value.tagKind() +
                                 " where a tensor belongs");
    at::Tensor tensor = value.toTensor();
    TensorResult result;
    result.name = std::move(name);
    result.elementType = c10::toString(tensor.scalar_type());
    if (!tensor.device().is_cpu())
        throw std::runtime_error("the module gave a tensor outside main memory");
    result.shape.assign(tensor.sizes().begin(), tensor.sizes().end());
    if (tensor.scalar_type() == at::kFloat) {
        // Contiguous so that the caller may read it flat; usually this is the tensor itself.
        tensor = tensor.contiguous();
        // An output over an input's memory would dangle once the caller's buffer goes.
        for (const c10::IValue& input : inputs)
            if (tensor.is_alias_of(input.toTensor())) {
                tensor = tensor.clone();
                break;
            }
        result.strides.assign(tensor.strides().begin(), tensor.strides().end());
        result.data = tensor.numel() > 0 ? tensor.data_ptr<float>() : nullptr;
        result.owner = std::make_shared<at::Tensor>(std::move(tensor));
    }
    return result;
}

} // namespace

TorchProgram::TorchProgram(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TorchProgram::~TorchProgram() = default;

std::unique_ptr<TorchProgram> TorchProgram::load(const std::string& path) {
    try {
        auto impl = std::make_unique<Impl>(Impl{torch::jit::_load_for_mobile(path)});
        return std::unique_ptr<TorchProgram>(new TorchProgram(std::move(impl)));
    } catch (const std::exception& error) {
        throw std::runtime_error(messageOf(error));
    }
}

std::vector<TensorResult> TorchProgram::run(const std::vector<TensorArgument>& arguments) {
    try {
        std::vector<c10::IValue> inputs;
        inputs.reserve(arguments.size());
        for (const TensorArgument& argument : arguments)
            inputs.emplace_back(torch::from_blob(argument.data, argument.shape, argument.strides,
                                                 torch::TensorOptions(torch::kFloat32)));
        c10::InferenceMode guard(true);
        SingleThreaded oneThread;
        const c10::IValue output = impl_->module.forward(inputs);
        std::vector<TensorResult> results;
        if (output.isTuple()) {
            for (const c10::IValue& element : output.toTupleRef().elements())
                results.push_back(resultOf(element, std::nullopt, inputs));
        } else if (output.isList()) {
            for (const c10::IValue& element : output.toListRef())
                results.push_back(resultOf(element, std::nullopt, inputs));
        } else if (output.isGenericDict()) {
            for (const auto& entry : output.toGenericDict()) {
                if (!entry.key().isString())
                    throw std::runtime_error("the module gave a dictionary with keys that are not "
                                             "names");
                results.push_back(resultOf(entry.value(), entry.key().toStringRef(), inputs));
            }
        } else {
            results.push_back(resultOf(output, std::nullopt, inputs));
        }
        return results;
    } catch (const std::runtime_error&) {
        throw;
    } catch (const std::exception& error) {
        throw std::runtime_error(messageOf(error));
    }
}

} // namespace ml::detail
