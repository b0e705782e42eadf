/*
 * Wraps a texture's memory as an image, choosing the pixel format and colour space from the
 * texture's own format.
 */
#include "platform/metal/ci_image_from_texture.h"

namespace mtl {

std::optional<ci::CIImage> ciImageFromTexture(std::shared_ptr<MTLTexture> texture) {
    if (!texture)
        return std::nullopt;
    ci::CIFormat format = ci::CIFormat::RGBA8;
    std::optional<cg::CGColorSpace> colorSpace = cg::CGColorSpace::sRGB();
    switch (texture->pixelFormat()) {
    case MTLPixelFormat::R32Float:
        format = ci::CIFormat::Rf;
        // Without a colour space the floats are plain data, not sRGB colour to convert.
        colorSpace = std::nullopt;
        break;
    case MTLPixelFormat::RGBA8Unorm:
        format = ci::CIFormat::RGBA8;
        break;
    case MTLPixelFormat::BGRA8Unorm:
        format = ci::CIFormat::BGRA8;
        break;
    case MTLPixelFormat::Invalid:
        return std::nullopt;
    }
    const std::uint8_t* base = texture->contents();
    const std::size_t bytesPerRow = texture->bytesPerRow();
    const cg::CGSize size{double(texture->width()), double(texture->height())};
    // This shared pointer points at the texels but shares ownership of the texture, so the memory
    // outlives the caller's own reference.
    return ci::CIImage::fromBitmapData(std::shared_ptr<const void>(texture, base), base,
                                       bytesPerRow, size, format, colorSpace,
                                       /*topRowFirst=*/false);
}

} // namespace mtl
