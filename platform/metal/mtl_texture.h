// Textures: two-dimensional grids of texels in one of the layer's pixel formats, in main memory,
// either their own or a buffer's. Rows run from the top of the picture (row 0) to its bottom.
#pragma once

#include "platform/metal/mtl_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mtl {

class MTLBuffer;

/// The largest side of a texture, as on the phones the app runs on.
inline constexpr std::size_t kMTLMaximumTextureSide = 16384;

/// What a new texture should be.
struct MTLTextureDescriptor {
    MTLTextureType textureType = MTLTextureType::Type2D;
    MTLPixelFormat pixelFormat = MTLPixelFormat::RGBA8Unorm;
    std::size_t width = 1;
    std::size_t height = 1;
    /// Only 1 is supported: mipmaps are never made here.
    std::size_t mipmapLevelCount = 1;
    std::uint32_t usage = MTLTextureUsageShaderRead;
    MTLStorageMode storageMode = MTLStorageMode::Shared;

    /// A 2-D descriptor; `mipmapped` asks for the full chain of levels.
    static MTLTextureDescriptor texture2DDescriptorWithPixelFormat(MTLPixelFormat pixelFormat,
                                                                   std::size_t width,
                                                                   std::size_t height,
                                                                   bool mipmapped);
};

/// Why `descriptor` cannot make a texture (an empty string when it can): an invalid format, a
/// zero side or one past `kMTLMaximumTextureSide`, mipmaps, or memoryless storage.
const char* textureDescriptorProblem(const MTLTextureDescriptor& descriptor);

/// A texture of a device or of a buffer.
///
/// THREAD-SAFETY: the object is immutable and may be shared; its texels are not guarded, so the
/// CPU must not touch them while a committed command buffer that uses it is running.
class MTLTexture {
public:
    MTLTexture(const MTLTexture&) = delete;
    MTLTexture& operator=(const MTLTexture&) = delete;

    MTLTextureType textureType() const { return MTLTextureType::Type2D; }
    MTLPixelFormat pixelFormat() const { return pixelFormat_; }
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t depth() const { return 1; }
    std::size_t mipmapLevelCount() const { return 1; }
    std::uint32_t usage() const { return usage_; }
    MTLStorageMode storageMode() const { return storageMode_; }

    /// The buffer the texture was made over, or nullptr.
    const std::shared_ptr<MTLBuffer>& buffer() const { return buffer_; }
    /// Where in that buffer the texels start (0 without a buffer).
    std::size_t bufferOffset() const { return bufferOffset_; }
    /// The rows' distance in that buffer (0 without a buffer).
    std::size_t bufferBytesPerRow() const { return buffer_ ? bytesPerRow_ : 0; }

    /// For kernels and copies: the first byte of row 0 and the distance between rows.
    std::uint8_t* contents() const { return contents_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }

    /// Copies `region` (inside the texture, level 0) into `bytes`, rows `bytesPerRow` apart.
    /// Throws `MTLError` for a region outside the texture, another level, or short rows.
    void getBytes(void* bytes, std::size_t bytesPerRow, const MTLRegion& region,
                  std::size_t mipmapLevel) const;
    /// Copies `bytes`, rows `bytesPerRow` apart, into `region`. Throws as `getBytes`.
    void replaceRegion(const MTLRegion& region, std::size_t mipmapLevel, const void* bytes,
                       std::size_t bytesPerRow);

    /// For the device and buffers: a texture over `contents` that `owner` or `buffer` keeps
    /// alive. The descriptor must be valid.
    static std::shared_ptr<MTLTexture>
    make(const MTLTextureDescriptor& descriptor, std::uint8_t* contents, std::size_t bytesPerRow,
         std::shared_ptr<void> owner, std::shared_ptr<MTLBuffer> buffer, std::size_t bufferOffset);

private:
    MTLTexture() = default;
    void checkRegion(const MTLRegion& region, std::size_t mipmapLevel,
                     std::size_t bytesPerRow) const;

    MTLPixelFormat pixelFormat_ = MTLPixelFormat::Invalid;
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::uint32_t usage_ = 0;
    MTLStorageMode storageMode_ = MTLStorageMode::Shared;
    std::uint8_t* contents_ = nullptr;
    std::size_t bytesPerRow_ = 0;
    std::shared_ptr<void> owner_;
    std::shared_ptr<MTLBuffer> buffer_;
    std::size_t bufferOffset_ = 0;
};

} // namespace mtl
