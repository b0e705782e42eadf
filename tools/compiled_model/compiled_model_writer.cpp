#include "tools/compiled_model/compiled_model_writer.h"

#include "tools/inpainting_model/lite_model_writer.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace vx::tools {

void writeCompiledModel(const std::filesystem::path& folder, const std::string& moduleName,
                        const std::string& source, const std::string& descriptionJson) {
    namespace fs = std::filesystem;
    const fs::path partial = folder.string() + ".partial";
    std::error_code error;
    fs::remove_all(partial, error);
    fs::create_directories(partial, error);
    if (error)
        throw std::runtime_error("cannot make " + partial.string() + ": " + error.message());
    try {
        writeLiteModel(moduleName, source, (partial / "model.ptl").string());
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
