// Compute functions, the libraries that name them and the pipelines made from them.
//
// Here kernels are C++ functions registered in the process under their names; a library file
// (".metallib") lists the functions it holds, and a function can be had from a library only when
// the library names it and a kernel of that name is registered. A kernel runs over a region of
// the dispatch grid at a time, with the arguments bound by the encoder, and must check its own
// bounds as a GPU kernel does: whole-threadgroup dispatches reach past the needed grid.
//
//     void fill(const mtl::MTLKernelArguments& args, const mtl::MTLRegion& threads) {
//         mtl::MTLTexture& out = args.texture(0);
//         const float value = args.parameters<float>(0);
//         for (std::size_t y = threads.origin.y; y < threads.origin.y + threads.size.height; ++y)
//             for (std::size_t x = threads.origin.x; x < threads.origin.x + threads.size.width;
//             ++x)
//                 if (x < out.width() && y < out.height())
//                     reinterpret_cast<float*>(out.contents() + y * out.bytesPerRow())[x] = value;
//     }
//     mtl::registerComputeKernel("fill_kernel", fill);
#pragma once

#include "platform/metal/mtl_error.h"
#include "platform/metal/mtl_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace mtl {

class MTLBuffer;
class MTLTexture;

/// The number of buffer and texture binding slots of a compute encoder.
inline constexpr std::size_t kMTLArgumentSlots = 31;
/// The most bytes `setBytes` may pass by value.
inline constexpr std::size_t kMTLMaximumInlineBytes = 4096;

/// Bytes bound at one buffer index: from the bound offset to the end of the buffer, or the bytes
/// passed by value.
struct MTLKernelBuffer {
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    /// The attribute stride it was bound with (0 when none was given).
    std::size_t attributeStride = 0;
};

/// What a kernel sees of one dispatch: its bindings and the grid.
///
/// THREAD-SAFETY: read by every thread of the dispatch at once; it never changes while they run.
class MTLKernelArguments {
public:
    /// The bytes at buffer index `index`. Throws `MTLError` when nothing is bound there.
    MTLKernelBuffer buffer(std::size_t index) const;
    /// The bytes at buffer index `index` at least `length` long. Throws `MTLError` otherwise.
    MTLKernelBuffer buffer(std::size_t index, std::size_t length) const;
    /// A parameter block read from buffer index `index` by value. Throws `MTLError` when nothing
    /// is bound there or the bytes are shorter than the block.
    template <typename T>
    T parameters(std::size_t index) const {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, buffer(index, sizeof(T)).data, sizeof(T));
        return value;
    }
    /// The texture at texture index `index`. Throws `MTLError` when none is bound there.
    MTLTexture& texture(std::size_t index) const;
    /// As `texture`, also checking that kernels may write it (usage shader write).
    MTLTexture& writableTexture(std::size_t index) const;

    /// The number of threads of the whole grid (whole threadgroups for `dispatchThreadgroups`).
    MTLSize threadsPerGrid;
    /// The threadgroup's size.
    MTLSize threadsPerThreadgroup;

    /// For the encoder: what is bound, slot by slot.
    struct BufferSlot {
        std::shared_ptr<MTLBuffer> buffer;
        std::size_t offset = 0;
        std::size_t attributeStride = 0;
        std::vector<std::uint8_t> inlineBytes;
        bool bound = false;
    };
    std::array<BufferSlot, kMTLArgumentSlots> buffers;
    std::array<std::shared_ptr<MTLTexture>, kMTLArgumentSlots> textures;
};

/// A kernel: runs every thread position of `threads` (a box of the grid). Failures are thrown as
/// exceptions and fail the command buffer.
using MTLKernel =
    std::function<void(const MTLKernelArguments& arguments, const MTLRegion& threads)>;

/// Registers `kernel` under `name` for every library that names it, replacing an earlier kernel
/// of that name. `maxTotalThreadsPerThreadgroup` is what its pipelines report (at most 1024).
void registerComputeKernel(const std::string& name, MTLKernel kernel,
                           std::size_t maxTotalThreadsPerThreadgroup = 1024);

/// One function of a library.
class MTLFunction {
public:
    MTLFunction(std::string name, MTLKernel kernel, std::size_t maxTotalThreadsPerThreadgroup)
        : name_(std::move(name)), kernel_(std::move(kernel)),
          maxTotalThreadsPerThreadgroup_(maxTotalThreadsPerThreadgroup) {}
    const std::string& name() const { return name_; }
    const MTLKernel& kernel() const { return kernel_; }
    std::size_t maxTotalThreadsPerThreadgroup() const { return maxTotalThreadsPerThreadgroup_; }

private:
    std::string name_;
    MTLKernel kernel_;
    std::size_t maxTotalThreadsPerThreadgroup_;
};

/// A library of compute functions, loaded from a library file by `MTLDevice::newLibraryWithURL`.
///
/// The file is JSON: {"format": "compute-library", "version": 1, "functions": ["name", ...]}.
///
/// THREAD-SAFETY: immutable; any thread may use it.
class MTLLibrary {
public:
    explicit MTLLibrary(std::vector<std::string> functionNames)
        : functionNames_(std::move(functionNames)) {}
    /// The names the file lists.
    const std::vector<std::string>& functionNames() const { return functionNames_; }
    /// The function `name`, or nothing when the library does not list it or no kernel of that
    /// name is registered in this process.
    std::shared_ptr<MTLFunction> newFunctionWithName(const std::string& name) const;

    /// Reads a library file. Throws `MTLError` (fileNotFound, invalidFile) saying what is wrong.
    static std::shared_ptr<MTLLibrary> load(const std::filesystem::path& path);

private:
    std::vector<std::string> functionNames_;
};

/// A compute pipeline: a function ready to dispatch, with its thread limits.
///
/// THREAD-SAFETY: immutable; any thread may use it.
class MTLComputePipelineState {
public:
    explicit MTLComputePipelineState(std::shared_ptr<MTLFunction> function)
        : function_(std::move(function)) {}
    /// The number of threads that run in lock step (the SIMD group's width).
    std::size_t threadExecutionWidth() const { return 32; }
    /// The most threads one threadgroup of this pipeline may have.
    std::size_t maxTotalThreadsPerThreadgroup() const {
        return function_->maxTotalThreadsPerThreadgroup();
    }
    const MTLFunction& function() const { return *function_; }

private:
    std::shared_ptr<MTLFunction> function_;
};

} // namespace mtl
