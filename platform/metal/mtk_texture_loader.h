// MetalKit's texture loader: a texture from a Core Graphics bitmap, delivered through a
// completion handler.
#pragma once

#include "platform/coreimage/cg_image.h"
#include "platform/metal/mtl_device.h"
#include "platform/metal/mtl_texture.h"
#include "platform/metal/mtl_types.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace mtk {

/// The loader's options (MTKTextureLoaderOptionTextureStorageMode, ...TextureUsage).
struct MTKTextureLoaderOptions {
    std::optional<mtl::MTLStorageMode> textureStorageMode;
    std::optional<std::uint32_t> textureUsage;
};

/// Called once with the texture, or with nullptr and the error.
using MTKTextureLoaderCallback =
    std::function<void(std::shared_ptr<mtl::MTLTexture> texture, std::exception_ptr error)>;

/// Makes textures of a device from bitmaps. Bitmaps with red, green, blue and alpha bytes in
/// that order become RGBA8Unorm textures, those in blue, green, red, alpha order BGRA8Unorm; any
/// other layout is converted to RGBA8Unorm (opaque where the bitmap has no alpha). The bytes are
/// taken as they are (no colour conversion), the top row as texture row 0. Storage defaults to
/// shared and usage to shader read.
///
/// THREAD-SAFETY: every method may be called from any thread; completions run on a pool thread.
class MTKTextureLoader {
public:
    explicit MTKTextureLoader(std::shared_ptr<mtl::MTLDevice> device)
        : device_(std::move(device)) {}

    const std::shared_ptr<mtl::MTLDevice>& device() const { return device_; }

    /// Makes the texture on the worker pool and calls `completion` there. Fails with `MTLError`
    /// for a bitmap past 16384 pixels on a side or memory that cannot be had.
    void newTextureWithCGImage(cg::CGImage image, MTKTextureLoaderOptions options,
                               MTKTextureLoaderCallback completion) const;
    /// The same on the calling thread, throwing `MTLError`.
    std::shared_ptr<mtl::MTLTexture>
    newTextureWithCGImage(const cg::CGImage& image, const MTKTextureLoaderOptions& options) const;

private:
    std::shared_ptr<mtl::MTLDevice> device_;
};

} // namespace mtk
