// Writes TorchScript modules as lite-interpreter archives: the default inpainting model that the
// build embeds, and the small models the tests make. The TorchScript is compiled here, in C++, so
// no model file is ever committed or downloaded to build the app.
#pragma once

#include "tools/compiled_model/compiled_model_writer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vx::tools {

/// Compiles `source` (the methods of one module, in TorchScript) into a module of type `name` and
/// saves it for the lite interpreter at `path`. Throws std::runtime_error with the compiler's or
/// the writer's message.
void writeLiteModel(const std::string& name, const std::string& source, const std::string& path);

/// Writes the module `name` compiled from `files` (see readModelSource) at `path`; the
/// compiler's message names the file and line of an error.
void writeLiteModelFromFiles(const std::string& name,
                             const std::vector<std::filesystem::path>& files,
                             const std::string& path);

/// The TorchScript of the default model (models/inpainting/, read from the source tree):
/// forward(image, mask) → image, a classical exemplar fill that copies patches of the known part
/// of the picture into the masked region (multi-scale PatchMatch with several search-and-vote
/// passes per level), starting from the push-pull fill at its coarsest scale, refilled from the
/// border inwards edges first, and blended seamlessly into the border.
const std::string& defaultFillSource();

/// The TorchScript of the former default, kept for comparison: forward(image, mask) → image, a
/// smooth fill that diffuses the surroundings into the masked region from coarse to fine
/// (push-pull).
const std::string& pushPullFillSource();

/// The source files of the default fill and of the push-pull fill, in the order they are read.
const std::vector<std::filesystem::path>& defaultFillFiles();
const std::vector<std::filesystem::path>& pushPullFillFiles();

} // namespace vx::tools
