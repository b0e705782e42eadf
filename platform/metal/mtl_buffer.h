// Buffers: a run of bytes that kernels read and write and the CPU sees directly (every storage
// mode is main memory here). A buffer either owns zeroed memory or wraps the caller's bytes
// without copying them.
#pragma once

#include "platform/metal/mtl_types.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace mtl {

class MTLTexture;
struct MTLTextureDescriptor;

/// Called once when a buffer over the caller's bytes goes away, with the pointer and length it
/// was made with.
using MTLBufferDeallocator = std::function<void(void* pointer, std::size_t length)>;

/// A buffer of a device (`MTLDevice::newBufferWithLength`, `newBufferWithBytesNoCopy`).
///
/// THREAD-SAFETY: the object itself is immutable and may be shared; its bytes are not guarded,
/// so the CPU must not touch them while a committed command buffer that uses it is running.
class MTLBuffer : public std::enable_shared_from_this<MTLBuffer> {
public:
    ~MTLBuffer();
    MTLBuffer(const MTLBuffer&) = delete;
    MTLBuffer& operator=(const MTLBuffer&) = delete;

    /// The first byte.
    void* contents() const { return contents_; }
    /// The number of bytes.
    std::size_t length() const { return length_; }
    /// The storage mode it was made with.
    MTLStorageMode storageMode() const { return storageMode_; }

    /// A texture over this buffer's bytes from `offset`, rows `bytesPerRow` apart, sharing the
    /// memory (writes through either show in both); it keeps the buffer alive. Nothing when the
    /// descriptor cannot be used (see `MTLDevice::newTextureWithDescriptor`), `bytesPerRow` is
    /// shorter than a row or not a whole number of texels, or the rows do not fit in the buffer.
    std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& descriptor,
                                                         std::size_t offset,
                                                         std::size_t bytesPerRow);

    /// For the device: a buffer over memory it owns (freed with free) or the caller's.
    static std::shared_ptr<MTLBuffer> make(void* contents, std::size_t length,
                                           MTLStorageMode storageMode, bool ownsMemory,
                                           MTLBufferDeallocator deallocator);

private:
    MTLBuffer() = default;
    void* contents_ = nullptr;
    std::size_t length_ = 0;
    MTLStorageMode storageMode_ = MTLStorageMode::Shared;
    bool ownsMemory_ = false;
    MTLBufferDeallocator deallocator_;
};

} // namespace mtl
