/*
 * Manages the memory behind a buffer and lays textures over it. The texture is given a shared
 * pointer to its buffer, so the bytes outlive the last texture that uses them.
 */
#include "platform/metal/mtl_buffer.h"

#include "platform/metal/mtl_texture.h"

#include <cstdlib>

namespace mtl {

MTLBuffer::~MTLBuffer() {
    // Ownership decides first: a deallocator passed along with owned memory is not called, and
    // wrapped bytes without one are left alone.
    if (ownsMemory_)
        std::free(contents_);
    else if (deallocator_)
        deallocator_(contents_, length_);
}

std::shared_ptr<MTLBuffer> MTLBuffer::make(void* contents, std::size_t length,
                                           MTLStorageMode storageMode, bool ownsMemory,
                                           MTLBufferDeallocator deallocator) {
    std::shared_ptr<MTLBuffer> buffer(new MTLBuffer);
    buffer->contents_ = contents;
    buffer->length_ = length;
    buffer->storageMode_ = storageMode;
    buffer->ownsMemory_ = ownsMemory;
    buffer->deallocator_ = std::move(deallocator);
    return buffer;
}

std::shared_ptr<MTLTexture>
MTLBuffer::newTextureWithDescriptor(const MTLTextureDescriptor& descriptor, std::size_t offset,
                                    std::size_t bytesPerRow) {
    if (*textureDescriptorProblem(descriptor) != '\0')
        return nullptr;
    const std::size_t texel = bytesPerPixel(descriptor.pixelFormat);
    // The sides are at most 16384, so these products cannot overflow.
    const std::size_t rowBytes = descriptor.width * texel;
    if (bytesPerRow < rowBytes || bytesPerRow % texel != 0)
        return nullptr;
    if (offset > length_ || offset % texel != 0)
        return nullptr;
    // The last row needs only its texels, not a full stride: 3 rows of 100 R32Float texels, 512
    // bytes apart, need 512 * 2 + 400 = 1424 bytes.
    const std::size_t needed = bytesPerRow * (descriptor.height - 1) + rowBytes;
    // The offset is at most the length by now, so the subtraction cannot wrap.
    if (needed > length_ - offset)
        return nullptr;
    return MTLTexture::make(descriptor, static_cast<std::uint8_t*>(contents_) + offset, bytesPerRow,
                            nullptr, shared_from_this(), offset);
}

} // namespace mtl
