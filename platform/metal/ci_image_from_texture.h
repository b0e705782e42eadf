// Core Image over a compute texture, as CIImage(mtlTexture:) gives it.
#pragma once

#include "platform/coreimage/ci_image.h"
#include "platform/metal/mtl_texture.h"

#include <memory>
#include <optional>

namespace mtl {

/// An image over the texture's texels without copying them (it keeps the texture alive; the
/// texels must not change while it lives). As with textures in Core Image, texture row 0 is the
/// image's bottom row: flip the image to see the texture's top row at the top. R32Float reads as
/// (r, 0, 0, 1) with the values as they are; the 8-bit formats as sRGB colour. Nothing for a
/// null texture.
std::optional<ci::CIImage> ciImageFromTexture(std::shared_ptr<MTLTexture> texture);

} // namespace mtl
