// A lite-interpreter module behind a plain interface: float32 buffers in, float32 buffers out.
// The model runtime's models and the on-device inpainter both run their modules through it, and
// torch_program.cpp is the only file of either that sees libtorch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ml {

/// One input: float32 values laid out by `shape` and `strides` (in elements), not copied.
struct TensorArgument {
    float* data = nullptr;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
};

/// One output. `data` stays valid while `owner` lives; `elementType` names the runtime's element
/// type, and `data` is null unless it is "Float".
struct TensorResult {
    std::optional<std::string> name; ///< set when the module returned a dictionary
    std::shared_ptr<void> owner;
    float* data = nullptr;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
    std::string elementType;
};

/// How a call treats the runtime's threads and the layout of float outputs.
struct RunOptions {
    /// The operators run on the calling thread alone, for the call. Off, the runtime spreads them
    /// over its own threads, as it is set up to.
    bool singleThreaded = true;
    /// With `singleThreaded`: the operators and the packed kernels spread instead over as many
    /// threads as this process has cores to run on (its CPU affinity), two at most, for the call.
    bool availableCores = false;
    /// Float outputs come contiguous (copied when they are not). Off, they come as the module
    /// left them, with their strides.
    bool contiguousOutputs = true;
};

/// A loaded module's "forward": the one place of the tree where a lite-interpreter archive is
/// loaded and run, for the compiled models and for the on-device inpainting model alike.
/// Exceptions never carry the runtime's types: every failure is a std::runtime_error with the
/// runtime's message on one line, without its backtrace.
///
/// THREAD-SAFETY: one call at a time per instance; separate instances may run at once.
class TorchProgram {
public:
    /// Loads the archive at `path`.
    static std::unique_ptr<TorchProgram> load(const std::string& path);
    ~TorchProgram();

    /// Calls "forward" with the arguments in order. The result is one tensor, the elements of a
    /// tuple or list of tensors in order, or the entries of a dictionary of tensors by name;
    /// anything else throws.
    std::vector<TensorResult> run(const std::vector<TensorArgument>& arguments,
                                  const RunOptions& options = {});
    /// Calls the module's method `method` instead of "forward" (a network the model is made of,
    /// timed on its own); throws when the module has no such method.
    std::vector<TensorResult> runMethod(const std::string& method,
                                        const std::vector<TensorArgument>& arguments,
                                        const RunOptions& options = {});
    /// Calls "forward" for a module that gives one tensor; any other output throws the runtime's
    /// own error ("Expected Tensor but got Tuple").
    TensorResult runForTensor(const std::vector<TensorArgument>& arguments,
                              const RunOptions& options = {});

private:
    struct Impl;
    explicit TorchProgram(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace ml
