// The compute device: a stand-in for the phone's GPU that runs kernels on the shared worker pool.
// It makes the command queues, buffers, textures, libraries and pipelines of the layer.
#pragma once

#include "platform/metal/mtl_buffer.h"
#include "platform/metal/mtl_library.h"
#include "platform/metal/mtl_texture.h"
#include "platform/metal/mtl_types.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace mtl {

class MTLCommandQueue;

/// The device. Kernels of its command buffers run on the shared worker pool, spread over its
/// threads; every resource is main memory, visible to the CPU whatever its storage mode.
///
///     auto device = mtl::MTLCreateSystemDefaultDevice();      // nullptr: no device
///     auto queue = device->newCommandQueue();
///     auto buffer = device->newBufferWithLength(4096, mtl::MTLResourceStorageModeShared);
///
/// THREAD-SAFETY: every method may be called from any thread.
class MTLDevice : public std::enable_shared_from_this<MTLDevice> {
public:
    MTLDevice() = default;
    MTLDevice(const MTLDevice&) = delete;
    MTLDevice& operator=(const MTLDevice&) = delete;

    /// A name for logs.
    std::string name() const { return "CPU compute device (worker pool)"; }
    /// True for the Apple families 1 to 7 and the common families 1 to 3 (exact-grid dispatch
    /// included), unless a test turned Common 3 off (`testing::kNoGPUFamilyCommon3`).
    bool supportsFamily(MTLGPUFamily family) const;
    /// The most threads a threadgroup may have along each axis (and in total: 1024).
    MTLSize maxThreadsPerThreadgroup() const { return {1024, 1024, 1024}; }
    /// The longest buffer this device makes (1 GiB).
    std::size_t maxBufferLength() const { return std::size_t(1) << 30; }

    /// A new command queue; nothing when a test says there is none (`testing::kNoCommandQueue`).
    std::shared_ptr<MTLCommandQueue> newCommandQueue();

    /// A buffer of `length` zeroed bytes. Nothing when the length is 0 or past
    /// `maxBufferLength()`, or the memory cannot be had.
    std::shared_ptr<MTLBuffer> newBufferWithLength(std::size_t length, MTLResourceOptions options);
    /// A buffer holding a copy of `length` bytes at `bytes`. Nothing as `newBufferWithLength`.
    std::shared_ptr<MTLBuffer> newBufferWithBytes(const void* bytes, std::size_t length,
                                                  MTLResourceOptions options);
    /// A buffer over the caller's `length` bytes at `pointer`, without copying; `deallocator`
    /// (when given) is called once when the buffer goes away. Nothing (and no deallocator call)
    /// for a null pointer, a length of 0 or past `maxBufferLength()`.
    std::shared_ptr<MTLBuffer> newBufferWithBytesNoCopy(void* pointer, std::size_t length,
                                                        MTLResourceOptions options,
                                                        MTLBufferDeallocator deallocator);
    /// A texture of its own zeroed memory, rows packed. Nothing when the descriptor cannot be
    /// used (`textureDescriptorProblem`) or the memory cannot be had.
    std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& descriptor);

    /// Loads the library file at `path`. Throws `MTLError` when it is missing or not a library.
    std::shared_ptr<MTLLibrary> newLibraryWithURL(const std::filesystem::path& path);
    /// A pipeline for `function`. Throws `MTLError` for a function without a kernel.
    std::shared_ptr<MTLComputePipelineState>
    newComputePipelineStateWithFunction(std::shared_ptr<MTLFunction> function);
};

/// The system's default device, made once and shared; nothing when a test says there is none
/// (`testing::kNoDevice`).
std::shared_ptr<MTLDevice> MTLCreateSystemDefaultDevice();

} // namespace mtl
