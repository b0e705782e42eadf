// Photos into textures for the GPU work of tap segmentation, and the clean-up that turns a
// post-processed mask into a hard alpha mask.
#pragma once

#include "pipeline/segmentation/segmenting.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "platform/metal/mtk_texture_loader.h"

#include <memory>

namespace vx {

/// Renders a photo through a Core Image context and has the texture loader make a shared-storage
/// texture of the bitmap (8-bit RGBA in sRGB, rows from the image's top).
///
/// THREAD-SAFETY: stateless after creation; any thread, several loads at once. The awaiter
/// resumes on its own executor.
class TextureLoader final : public TextureLoading {
public:
    TextureLoader(ci::CIContext ciContext, mtk::MTKTextureLoader textureLoader)
        : ciContext_(std::move(ciContext)), textureLoader_(std::move(textureLoader)) {}

    /// Fails with `ci::ImageError` when the image gives no bitmap (an empty or infinite extent, a
    /// failed render), or with the texture loader's `mtl::MTLError`.
    concurrency::Task<std::shared_ptr<mtl::MTLTexture>> loadTexture(ci::CIImage image) override;

private:
    ci::CIContext ciContext_;
    mtk::MTKTextureLoader textureLoader_;
};

/// A post-processed mask as a hard alpha mask: colour controls (saturation 0, contrast 1), then
/// luminance to alpha, then alpha 255 where it is at least 10 of 255 and 0 elsewhere. When the
/// colour controls yield nothing the input goes on as it is; when a later step yields nothing the
/// colour-controlled image is returned. Never fails.
ci::CIImage cleanUpSegmentMask(const ci::CIImage& mask);

} // namespace vx
