#include "tools/compiled_model/compiled_model_writer.h"

// The TorchScript compiler's module and ATen's tensors; the whole C++ front end (torch/torch.h)
// takes several times as long to compile.
#include <ATen/ops/tensor.h>
#include <c10/util/Exception.h>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <torch/csrc/jit/api/module.h>

namespace vx::tools {

void writeLiteModule(const std::string& name, const std::string& source, const std::string& path,
                     const std::vector<ModelConstant>& constants) {
    try {
        torch::jit::Module module(name);
        for (const ModelConstant& constant : constants) {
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
            if (constant.integer)
                tensor = tensor.to(at::kLong);
            else if (constant.float32)
                tensor = tensor.to(at::kFloat);
            module.register_attribute(constant.name, c10::TensorType::get(), tensor);
        }
        module.define(source);
        module._save_for_mobile(path);
    } catch (const c10::Error& error) {
        throw std::runtime_error(error.what_without_backtrace());
    }
}

void writeCompiledModel(const std::filesystem::path& folder, const std::string& moduleName,
                        const std::string& source, const std::string& descriptionJson,
                        const std::vector<ModelConstant>& constants) {
    namespace fs = std::filesystem;
    const fs::path partial = folder.string() + ".partial";
    std::error_code error;
    fs::remove_all(partial, error);
    fs::create_directories(partial, error);
    if (error)
        throw std::runtime_error("cannot make " + partial.string() + ": " + error.message());
    try {
        writeLiteModule(moduleName, source, (partial / "model.ptl").string(), constants);
        std::ofstream description(partial / "description.json", std::ios::binary);
        description << descriptionJson;
        description.close();
        if (!description)
            throw std::runtime_error("cannot write " + (partial / "description.json").string());
        fs::remove_all(folder, error);
        fs::rename(partial, folder, error);
        if (error)
            throw std::runtime_error("cannot move " + partial.string() +
                                     " into place: " + error.message());
    } catch (...) {
        fs::remove_all(partial, error);
        throw;
    }
}

} // namespace vx::tools
