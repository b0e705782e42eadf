#include "tools/inpainting_model/lite_model_writer.h"

#include <c10/util/Exception.h>
#include <stdexcept>
#include <torch/csrc/jit/api/module.h>

namespace vx::tools {

void writeLiteModel(const std::string& name, const std::string& source, const std::string& path) {
    try {
        torch::jit::Module module(name);
        module.define(source);
        module._save_for_mobile(path);
    } catch (const c10::Error& error) {
        throw std::runtime_error(error.what_without_backtrace());
    }
}

} // namespace vx::tools
