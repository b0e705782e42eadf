#include "tools/inpainting_model/lite_model_writer.h"

#include "tools/compiled_model/compiled_model_writer.h"

namespace vx::tools {

void writeLiteModel(const std::string& name, const std::string& source, const std::string& path) {
    writeLiteModule(name, source, path);
}

} // namespace vx::tools
