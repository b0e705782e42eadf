/*
 * Makes the layer's objects and turns down what it cannot make: a refused buffer, texture, queue
 * or device comes back as nullptr, while a function without a kernel throws `MTLError`. Where
 * fresh memory is needed, the request is checked first, then failure injection is asked, then
 * zeroed memory is taken and its ownership moves into the object returned. The device has no
 * fields of its own, so these calls share no state through it.
 */
#include "platform/metal/mtl_device.h"

#include "platform/metal/failure_injection.h"
#include "platform/metal/mtl_command_queue.h"
#include "platform/metal/mtl_error.h"
#include "platform/metal/resource_memory.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace mtl {

namespace {

bool allocationFails() {
    return testing::shouldFail(testing::kNoAllocation);
}

std::shared_ptr<void> allocateZeroed(std::size_t length) {
    return internal::ResourceMemory::shared().allocateZeroed(length);
}

} // namespace

// Works by exclusion: a family without a case here counts as supported, so a newly added one must
// be listed if it is not.
bool MTLDevice::supportsFamily(MTLGPUFamily family) const {
    switch (family) {
    case MTLGPUFamily::Common3:
        return !testing::shouldFail(testing::kNoGPUFamilyCommon3);
    case MTLGPUFamily::Apple8:
    case MTLGPUFamily::Mac2:
        return false;
    default:
        return true;
    }
}

std::shared_ptr<MTLCommandQueue> MTLDevice::newCommandQueue() {
    if (testing::shouldFail(testing::kNoCommandQueue))
        return nullptr;
    // `shared_from_this` needs a device already held by a `shared_ptr`. The queue keeps that
    // reference, so the device outlives its queues.
    return std::make_shared<MTLCommandQueue>(shared_from_this());
}

std::shared_ptr<MTLBuffer> MTLDevice::newBufferWithLength(std::size_t length,
                                                          MTLResourceOptions options) {
    if (length == 0 || length > maxBufferLength() || allocationFails())
        return nullptr;
    std::shared_ptr<void> memory = allocateZeroed(length);
    if (!memory)
        return nullptr;
    // Read before the move below empties `memory`. The deallocator then holds the only reference
    // kept here, and dropping it gives the block back.
    void* contents = memory.get();
    return MTLBuffer::make(
        contents, length, options.storageMode, false,
        [memory = std::move(memory)](void*, std::size_t) mutable { memory.reset(); });
}

std::shared_ptr<MTLBuffer> MTLDevice::newBufferWithBytes(const void* bytes, std::size_t length,
                                                         MTLResourceOptions options) {
    if (!bytes)
        return nullptr;
    // Zero and oversized lengths are refused in there, so the copy runs only for a length that was
    // accepted.
    auto buffer = newBufferWithLength(length, options);
    if (buffer)
        std::memcpy(buffer->contents(), bytes, length);
    return buffer;
}

std::shared_ptr<MTLBuffer> MTLDevice::newBufferWithBytesNoCopy(void* pointer, std::size_t length,
                                                               MTLResourceOptions options,
                                                               MTLBufferDeallocator deallocator) {
    // Nothing is allocated here, so failure injection for allocations is not asked.
    if (!pointer || length == 0 || length > maxBufferLength())
        return nullptr;
    return MTLBuffer::make(pointer, length, options.storageMode, false, std::move(deallocator));
}

std::shared_ptr<MTLTexture>
MTLDevice::newTextureWithDescriptor(const MTLTextureDescriptor& descriptor) {
    if (*textureDescriptorProblem(descriptor) != '\0' || allocationFails())
        return nullptr;
    // Sides are at most 16384 and texels 4 bytes: the product fits in 64 bits.
    const std::size_t bytesPerRow = descriptor.width * bytesPerPixel(descriptor.pixelFormat);
    // Rows have no padding: 100 x 50 texels of 4 bytes take 400 bytes a row and 20000 in all.
    std::shared_ptr<void> memory = allocateZeroed(descriptor.height * bytesPerRow);
    if (!memory)
        return nullptr;
    auto* contents = static_cast<std::uint8_t*>(memory.get());
    // `contents` stays valid after the move because the texture keeps the block as its owner.
    return MTLTexture::make(descriptor, contents, bytesPerRow, std::move(memory), nullptr, 0);
}

std::shared_ptr<MTLLibrary> MTLDevice::newLibraryWithURL(const std::filesystem::path& path) {
    return MTLLibrary::load(path);
}

std::shared_ptr<MTLComputePipelineState>
MTLDevice::newComputePipelineStateWithFunction(std::shared_ptr<MTLFunction> function) {
    // Calling an empty `std::function` throws, so it is refused here rather than when the work
    // runs.
    if (!function || !function->kernel())
        throw MTLError(MTLErrorCode::invalidArgument, "The function has no kernel to run");
    return std::make_shared<MTLComputePipelineState>(std::move(function));
}

std::shared_ptr<MTLDevice> MTLCreateSystemDefaultDevice() {
    if (testing::shouldFail(testing::kNoDevice))
        return nullptr;
    // Failure injection is asked on each call, ahead of this static, so it also hides a device
    // already made.
    static const std::shared_ptr<MTLDevice> device = std::make_shared<MTLDevice>();
    return device;
}

} // namespace mtl
