#include "pipeline/segmentation/texture_loader.h"

#include "pipeline/photos/core_image_helpers.h"
#include "platform/concurrency/continuation.h"
#include "platform/coreimage/ci_filter.h"
#include "platform/coreimage/image_error.h"

namespace vx {

concurrency::Task<std::shared_ptr<mtl::MTLTexture>> TextureLoader::loadTexture(ci::CIImage image) {
    std::optional<cg::CGImage> bitmap = ciContext_.createCGImage(image, image.extent());
    if (!bitmap)
        throw ci::ImageError("The photo could not be rendered into a bitmap for the GPU");
    co_return co_await concurrency::withContinuation<std::shared_ptr<mtl::MTLTexture>>(
        [&](concurrency::Continuation<std::shared_ptr<mtl::MTLTexture>> continuation) {
            textureLoader_.newTextureWithCGImage(
                std::move(*bitmap),
                {.textureStorageMode = mtl::MTLStorageMode::Shared, .textureUsage = std::nullopt},
                [continuation](std::shared_ptr<mtl::MTLTexture> texture, std::exception_ptr error) {
                    if (error)
                        continuation.resumeThrowing(error);
                    else
                        continuation.resume(std::move(texture));
                });
        });
}

ci::CIImage cleanUpSegmentMask(const ci::CIImage& mask) {
    const ci::CIImage grey = ci::filters::colorControls(mask, /*saturation=*/0.0,
                                                        /*brightness=*/0.0, /*contrast=*/1.0)
                                 .value_or(mask);
    // The luminance of the grey is the luminance of the mask, so the alpha is taken from the mask
    // itself: one kernel less on each of a photo's 12 million pixels. The grey is only rendered
    // when a later step fails.
    const std::optional<ci::CIImage> alpha = ci::filters::maskToAlpha(mask);
    if (!alpha)
        return grey;
    return thresholdAlpha(*alpha, 10).value_or(grey);
}

} // namespace vx
