/*
 * Describes, builds and copies to and from two-dimensional textures with a single mipmap level. A
 * descriptor is judged by `textureDescriptorProblem` before memory is taken, and `make` then wraps
 * that memory without checking anything again. Both copy methods pass through `checkRegion` before
 * touching a byte, so a refused call leaves texture and caller memory unchanged. They take no
 * lock, so callers must keep copies and kernel writes to the same texels apart.
 */
#include "platform/metal/mtl_texture.h"

#include "platform/metal/mtl_buffer.h"
#include "platform/metal/mtl_error.h"

#include <algorithm>
#include <cstring>

namespace mtl {

MTLTextureDescriptor MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
    MTLPixelFormat pixelFormat, std::size_t width, std::size_t height, bool mipmapped) {
    MTLTextureDescriptor descriptor;
    descriptor.pixelFormat = pixelFormat;
    descriptor.width = width;
    descriptor.height = height;
    // Counts the full chain by halving the longer side down to 1: 256 x 100 gives 9 levels, 100 x
    // 60 gives 7. Any count but 1 is refused by `textureDescriptorProblem`, so of the mipmapped
    // descriptors only a 1 x 1 one can become a texture.
    if (mipmapped) {
        std::size_t levels = 1;
        for (std::size_t side = std::max(width, height); side > 1; side /= 2)
            ++levels;
        descriptor.mipmapLevelCount = levels;
    }
    return descriptor;
}

// Returns the first problem found, as a static text. `newTextureWithDescriptor` looks only at
// whether the text has a first character and drops the message.
const char* textureDescriptorProblem(const MTLTextureDescriptor& descriptor) {
    if (bytesPerPixel(descriptor.pixelFormat) == 0)
        return "The texture's pixel format is invalid";
    if (descriptor.width == 0 || descriptor.height == 0)
        return "The texture has no texels";
    // This limit also keeps the size computation in `newTextureWithDescriptor` from overflowing,
    // so raising it means checking that product again.
    if (descriptor.width > kMTLMaximumTextureSide || descriptor.height > kMTLMaximumTextureSide)
        return "The texture is larger than 16384 texels on a side";
    if (descriptor.mipmapLevelCount != 1)
        return "Mipmapped textures are not supported";
    if (descriptor.storageMode == MTLStorageMode::Memoryless)
        return "Memoryless textures cannot be used by compute kernels";
    return "";
}

// The caller vouches that `contents` covers `height` rows of `bytesPerRow` bytes. `owner` and
// `buffer` are kept for the texture's lifetime; `bufferOffset` is only recorded, not added to
// `contents`.
std::shared_ptr<MTLTexture> MTLTexture::make(const MTLTextureDescriptor& descriptor,
                                             std::uint8_t* contents, std::size_t bytesPerRow,
                                             std::shared_ptr<void> owner,
                                             std::shared_ptr<MTLBuffer> buffer,
                                             std::size_t bufferOffset) {
    std::shared_ptr<MTLTexture> texture(new MTLTexture);
    texture->pixelFormat_ = descriptor.pixelFormat;
    texture->width_ = descriptor.width;
    texture->height_ = descriptor.height;
    texture->usage_ = descriptor.usage;
    texture->storageMode_ = descriptor.storageMode;
    texture->contents_ = contents;
    texture->bytesPerRow_ = bytesPerRow;
    texture->owner_ = std::move(owner);
    texture->buffer_ = std::move(buffer);
    texture->bufferOffset_ = bufferOffset;
    return texture;
}

void MTLTexture::checkRegion(const MTLRegion& region, std::size_t mipmapLevel,
                             std::size_t bytesPerRow) const {
    if (mipmapLevel != 0)
        throw MTLError(MTLErrorCode::invalidArgument, "The texture has only mipmap level 0");
    // Each origin is compared before it is subtracted, so nothing wraps even for huge values. In a
    // texture 64 wide, origin 60 with width 4 fits and width 5 does not. An empty region passes
    // and copies nothing.
    const bool inside =
        region.origin.z == 0 && region.size.depth == 1 && region.origin.x <= width_ &&
        region.size.width <= width_ - region.origin.x && region.origin.y <= height_ &&
        region.size.height <= height_ - region.origin.y;
    if (!inside)
        throw MTLError(MTLErrorCode::invalidArgument, "The region lies outside the texture");
    // Runs after the bounds check, so the width is known to be small here. Ten texels of 4 bytes
    // need rows of at least 40 bytes, even when only one row is copied.
    if (bytesPerRow < region.size.width * bytesPerPixel(pixelFormat_))
        throw MTLError(MTLErrorCode::invalidArgument, "The rows are shorter than the region");
}

void MTLTexture::getBytes(void* bytes, std::size_t bytesPerRow, const MTLRegion& region,
                          std::size_t mipmapLevel) const {
    checkRegion(region, mipmapLevel, bytesPerRow);
    const std::size_t texel = bytesPerPixel(pixelFormat_);
    auto* out = static_cast<std::uint8_t*>(bytes);
    // Goes row by row because the two sides may have different strides. With 256-byte texture rows
    // and 4-byte texels, origin (2, 3) starts at 3 * 256 + 2 * 4 = 776. Padding in the caller's
    // rows is left as it was.
    for (std::size_t y = 0; y < region.size.height; ++y)
        std::memcpy(out + y * bytesPerRow,
                    contents_ + (region.origin.y + y) * bytesPerRow_ + region.origin.x * texel,
                    region.size.width * texel);
}

void MTLTexture::replaceRegion(const MTLRegion& region, std::size_t mipmapLevel, const void* bytes,
                               std::size_t bytesPerRow) {
    checkRegion(region, mipmapLevel, bytesPerRow);
    const std::size_t texel = bytesPerPixel(pixelFormat_);
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    // The mirror of `getBytes`: the region's origin shifts the destination only, and the caller's
    // first row is read from the start of `bytes`.
    for (std::size_t y = 0; y < region.size.height; ++y)
        std::memcpy(contents_ + (region.origin.y + y) * bytesPerRow_ + region.origin.x * texel,
                    in + y * bytesPerRow, region.size.width * texel);
}

} // namespace mtl
