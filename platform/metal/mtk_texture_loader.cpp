/*
 * Turns a bitmap into a texture of four bytes per pixel. The blocking overload checks the size,
 * picks the pixel format from the bitmap's channel offsets, allocates through the device and fills
 * the rows in parallel. The callback overload posts a job to the shared pool that runs the
 * blocking one and hands what it throws to the completion as an exception_ptr, so both share the
 * same checks and conversion.
 */
#include "platform/metal/mtk_texture_loader.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/metal/mtl_error.h"

#include <cstring>

namespace mtk {

namespace {

bool isRGBA(const cg::CGPixelComponents& c) {
    return c.bytesPerPixel == 4 && c.red == 0 && c.green == 1 && c.blue == 2 && c.alpha == 3;
}

bool isBGRA(const cg::CGPixelComponents& c) {
    return c.bytesPerPixel == 4 && c.blue == 0 && c.green == 1 && c.red == 2 && c.alpha == 3;
}

} // namespace

std::shared_ptr<mtl::MTLTexture>
MTKTextureLoader::newTextureWithCGImage(const cg::CGImage& image,
                                        const MTKTextureLoaderOptions& options) const {
    if (image.width() > mtl::kMTLMaximumTextureSide || image.height() > mtl::kMTLMaximumTextureSide)
        throw mtl::MTLError(mtl::MTLErrorCode::invalidArgument,
                            "The image is larger than 16384 pixels on a side");
    const cg::CGPixelComponents& components = image.components();
    // These two byte orders already match a texture format, so whole rows can be copied; any other
    // layout is rearranged pixel by pixel into RGBA8Unorm.
    const bool copyRows = isRGBA(components) || isBGRA(components);
    auto descriptor = mtl::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
        isBGRA(components) ? mtl::MTLPixelFormat::BGRA8Unorm : mtl::MTLPixelFormat::RGBA8Unorm,
        image.width(), image.height(), false);
    descriptor.storageMode = options.textureStorageMode.value_or(mtl::MTLStorageMode::Shared);
    descriptor.usage = options.textureUsage.value_or(mtl::MTLTextureUsageShaderRead);
    auto texture = device_->newTextureWithDescriptor(descriptor);
    if (!texture)
        throw mtl::MTLError(mtl::MTLErrorCode::outOfMemory,
                            "No memory for a texture of " + std::to_string(image.width()) + " × " +
                                std::to_string(image.height()) + " pixels");
    const std::size_t width = image.width();
    concurrency::parallelFor(image.height(), [&](std::size_t y) {
        const std::uint8_t* in = image.row(y);
        // The texture's own row stride places each output row, and each index writes one row only,
        // so the parallel calls need no lock.
        std::uint8_t* out = texture->contents() + y * texture->bytesPerRow();
        if (copyRows) {
            std::memcpy(out, in, width * 4);
            return;
        }
        for (std::size_t x = 0; x < width; ++x, in += components.bytesPerPixel, out += 4) {
            out[0] = in[components.red];
            out[1] = in[components.green];
            out[2] = in[components.blue];
            // A negative alpha offset means the bitmap has no alpha: the RGB pixel 10, 20, 30 is
            // stored as 10, 20, 30, 255.
            out[3] = components.alpha < 0 ? 255 : in[components.alpha];
        }
    });
    return texture;
}

void MTKTextureLoader::newTextureWithCGImage(cg::CGImage image, MTKTextureLoaderOptions options,
                                             MTKTextureLoaderCallback completion) const {
    concurrency::WorkerPool::shared().post(
        [device = device_, image = std::move(image), options, completion = std::move(completion)] {
            std::shared_ptr<mtl::MTLTexture> texture;
            std::exception_ptr error;
            try {
                // A new loader is built over the captured device, because the one that posted the
                // job may be gone by now.
                texture = MTKTextureLoader(device).newTextureWithCGImage(image, options);
            } catch (const std::exception&) {
                error = std::current_exception();
            }
            // Called outside the try block, so an exception from the handler itself is not taken
            // for a loading failure and cannot cause a second call.
            completion(std::move(texture), error);
        });
}

} // namespace mtk
