/*
 * Compiles TorchScript source with its constants into a mobile module and puts it, beside a JSON
 * description, into a model folder. Constants become module attributes, with convolution weights
 * packed by the runtime's operators first, while named constants are placed straight into the
 * compiled code through a resolver. The folder is assembled under a temporary name and moved into
 * place only once both files are written, so a failure while writing them leaves an earlier folder
 * untouched.
 */
#include "tools/compiled_model/compiled_model_writer.h"

// The TorchScript compiler's module and ATen's tensors; the whole C++ front end (torch/torch.h)
// takes several times as long to compile.
#include <ATen/core/dispatch/Dispatcher.h>
#include <ATen/ops/tensor.h>
#include <c10/util/Exception.h>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/frontend/resolver.h>
#include <torch/csrc/jit/frontend/sugared_value.h>

namespace vx::tools {

namespace {

// The convolution packed by the runtime's own packing operator; its type is the runtime's class.
c10::IValue packedConvolution(const at::Tensor& filter, const ModelConstant::Convolution& c) {
    // A missing limit becomes None, which leaves that side of the output unclamped.
    const auto scalar = [](const std::optional<double>& value) {
        return value ? c10::IValue(*value) : c10::IValue();
    };
    // Stays None when there is no bias, as the operator takes the bias as optional.
    c10::IValue bias;
    if (!c.bias.empty())
        bias =
            at::tensor(at::ArrayRef<double>(c.bias), at::TensorOptions(at::kDouble)).to(at::kFloat);
    // The operator is called boxed, so arguments are matched by position alone and must follow its
    // schema.
    std::vector<c10::IValue> stack{filter, bias, c.stride, c.padding};
    // Only the transposed operator takes this argument, and it belongs between padding and
    // dilation. It holds one zero for each stride entry.
    if (c.transposed)
        stack.emplace_back(std::vector<std::int64_t>(c.stride.size(), 0)); // output padding
    stack.insert(stack.end(), {c.dilation, c.groups, scalar(c.outputMin), scalar(c.outputMax)});
    const char* name = c.transposed ? "prepacked::conv2d_transpose_clamp_prepack"
                                    : "prepacked::conv2d_clamp_prepack";
    // The call removes its arguments from the stack and pushes the packed object, so the front is
    // then the result.
    c10::Dispatcher::singleton().findSchemaOrThrow(name, "").callBoxed(&stack);
    return stack.front();
}

// "torch.<op>" for ATen's operators, "prepacked.<op>" for the packed kernels' own, and the
// source's named constants, each a constant where it stands.
struct PackedOperatorsResolver : torch::jit::Resolver {
    // Filled before the source is compiled; the keys are the bare names the source uses.
    std::map<std::string, c10::IValue> named;

    std::shared_ptr<torch::jit::SugaredValue>
    resolveValue(const std::string& name, torch::jit::GraphFunction& function,
                 const torch::jit::SourceRange& at) override {
        // The order decides which meaning wins: "prepacked" cannot be redefined by a named
        // constant, but a named constant does hide a name the native resolver knows. Each use of a
        // constant inserts its value into the graph of the function being compiled.
        if (name == "prepacked")
            return std::make_shared<torch::jit::BuiltinModule>("prepacked");
        if (const auto constant = named.find(name); constant != named.end())
            return std::make_shared<torch::jit::SimpleValue>(
                function.graph()->insertConstant(constant->second, at));
        return torch::jit::nativeResolver()->resolveValue(name, function, at);
    }
};

// The stored kind decides the TorchScript type, so an integer stays an int and can be used where
// the source needs one, such as a dimension.
c10::IValue valueOf(const SourceConstant::Value& value) {
    if (const auto* list = std::get_if<std::vector<double>>(&value))
        return c10::IValue(c10::List<double>(*list));
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return c10::IValue(*integer);
    return c10::IValue(std::get<double>(value));
}

} // namespace

void writeLiteModule(const std::string& name, const std::string& source, const std::string& path,
                     const std::vector<ModelConstant>& constants,
                     const std::vector<SourceConstant>& named) {
    try {
        torch::jit::Module module(name);
        for (const ModelConstant& constant : constants) {
            // Starting from 1 lets an empty shape stand for a single scalar value; {2, 3} needs 6.
            std::int64_t count = 1;
            for (std::int64_t size : constant.shape)
                count *= size;
            if (count != std::int64_t(constant.values.size()))
                throw std::runtime_error("the constant " + constant.name + " has " +
                                         std::to_string(constant.values.size()) +
                                         " values for its shape");
            at::Tensor tensor =
                at::tensor(at::ArrayRef<double>(constant.values), at::TensorOptions(at::kDouble))
                    .reshape(constant.shape)
                    .clone();
            // The integer flag takes precedence over float32. With neither flag and no convolution
            // the tensor stays double.
            if (constant.integer)
                tensor = tensor.to(at::kLong);
            else if (constant.float32 || constant.convolution)
                tensor = tensor.to(at::kFloat);
            if (constant.convolution) {
                const c10::IValue packed = packedConvolution(tensor, *constant.convolution);
                // The attribute is registered under the packed object's own class type rather than
                // as a tensor, so that the source can hand it to the matching run operator.
                module.register_attribute(constant.name, packed.type(), packed);
                continue;
            }
            module.register_attribute(constant.name, c10::TensorType::get(), tensor);
        }
        auto resolver = std::make_shared<PackedOperatorsResolver>();
        for (const SourceConstant& constant : named)
            if (!resolver->named.emplace(constant.name, valueOf(constant.value)).second)
                throw std::runtime_error("the constant " + constant.name + " is named twice");
        // Attributes must be registered by now, because compiling the source looks up each
        // self.<name> and its type on the module.
        module.define(source, resolver);
        module._save_for_mobile(path);
    } catch (const c10::Error& error) {
        // Callers thus get a std::runtime_error with the message alone, whichever library call
        // failed with a c10::Error.
        throw std::runtime_error(error.what_without_backtrace());
    }
}

void writeCompiledModel(const std::filesystem::path& folder, const std::string& moduleName,
                        const std::string& source, const std::string& descriptionJson,
                        const std::vector<ModelConstant>& constants,
                        const std::vector<SourceConstant>& named) {
    namespace fs = std::filesystem;
    // A sibling of the target, "net.partial" for "net", so the final move is a rename within one
    // parent directory.
    const fs::path partial = folder.string() + ".partial";
    std::error_code error;
    // Clears what an interrupted run may have left. Its error code is overwritten by the next
    // call, which is the one checked.
    fs::remove_all(partial, error);
    fs::create_directories(partial, error);
    if (error)
        throw std::runtime_error("cannot make " + partial.string() + ": " + error.message());
    try {
        writeLiteModule(moduleName, source, (partial / "model.ptl").string(), constants, named);
        std::ofstream description(partial / "description.json", std::ios::binary);
        description << descriptionJson;
        // Closing flushes the buffered text, so the check after it also catches a write that fails
        // only at that point.
        description.close();
        if (!description)
            throw std::runtime_error("cannot write " + (partial / "description.json").string());
        // A directory cannot be renamed onto one that still has contents, so the old folder goes
        // first. The check below sees the rename's error only.
        fs::remove_all(folder, error);
        fs::rename(partial, folder, error);
        if (error)
            throw std::runtime_error("cannot move " + partial.string() +
                                     " into place: " + error.message());
    } catch (...) {
        // Cleanup errors go into the error code and are ignored, so the original exception reaches
        // the caller.
        fs::remove_all(partial, error);
        throw;
    }
}

} // namespace vx::tools
