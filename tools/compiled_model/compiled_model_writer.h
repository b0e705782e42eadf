// Writes compiled model folders ("NAME.mlmodelc": a lite-interpreter module and its description)
// from TorchScript source: the default models the build stages and the small models the tests
// make. Nothing here is learned; no model file is committed or downloaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vx::tools {

/// A tensor the module carries as an attribute (`self.<name>` in its source): float64 values in
/// row-major order, or 64-bit integers when `integer` is set, or float32 when `float32` is (the
/// weights of a network).
struct ModelConstant {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<double> values;
    bool integer = false;
    bool float32 = false;
    /// A convolution whose filter is `values` (OIHW; IOHW when `transposed`), carried packed for
    /// the runtime's fast kernels (`prepacked.conv2d_clamp_run(x, self.<name>)`, or
    /// `prepacked.conv2d_transpose_clamp_run`), not as a tensor. The activation clamp is fused into
    /// it.
    struct Convolution {
        std::vector<double> bias; ///< empty: none
        std::vector<std::int64_t> stride, padding, dilation;
        std::int64_t groups = 1;
        std::optional<double> outputMin, outputMax;
        bool transposed = false;
    };
    std::optional<Convolution> convolution;
};

/// A name the source uses for a number (a tuned threshold), compiled in as a constant wherever it
/// stands, as a literal would be: an integer, a float or a list of floats.
struct SourceConstant {
    using Value = std::variant<std::int64_t, double, std::vector<double>>;
    std::string name;
    Value value;
};

/// Compiles `source` (the methods of one module, in TorchScript) into a module of type `name`,
/// with `constants` as its attributes and `named` as the constants its names stand for, and saves
/// it for the lite interpreter at `path`. Throws std::runtime_error with the compiler's or the
/// writer's message. The one place of the tree that writes lite-interpreter archives.
void writeLiteModule(const std::string& name, const std::string& source, const std::string& path,
                     const std::vector<ModelConstant>& constants = {},
                     const std::vector<SourceConstant>& named = {});

/// Compiles `source` (the methods of one module, in TorchScript, with a "forward") into a module
/// of type `moduleName` and writes the folder `folder` with "model.ptl" and "description.json"
/// (`descriptionJson`, the form `ml::MLModelDescription::parse` reads). The folder is written
/// beside its place and renamed into it, replacing an older one, so a failed run leaves no half
/// model behind. Throws std::runtime_error with the compiler's or the file system's message.
/// `constants` become the module's attributes before `source` is compiled; `named` are the
/// constants its names stand for.
void writeCompiledModel(const std::filesystem::path& folder, const std::string& moduleName,
                        const std::string& source, const std::string& descriptionJson,
                        const std::vector<ModelConstant>& constants = {},
                        const std::vector<SourceConstant>& named = {});

} // namespace vx::tools
