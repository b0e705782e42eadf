// The Gaussian blur of Metal Performance Shaders, encoded into a command buffer like a kernel.
#pragma once

#include "platform/metal/mtl_command_queue.h"
#include "platform/metal/mtl_device.h"
#include "platform/metal/mtl_texture.h"

#include <functional>
#include <memory>

namespace mps {

/// What a filter reads past a texture's edge.
enum class MPSImageEdgeMode {
    Zero,  ///< zeros (the default)
    Clamp, ///< the nearest edge texel
};

/// Makes a destination texture when a filter cannot work in place; never needed here.
using MPSCopyAllocator = std::function<std::shared_ptr<mtl::MTLTexture>(
    mtl::MTLCommandBuffer&, const mtl::MTLTexture& source)>;

/// A separable Gaussian blur with standard deviation `sigma` texels, over a window of
/// ±ceil(3 sigma) texels whose weights sum to 1. Works on R32Float textures, in place or from one
/// texture into another of the same size.
///
///     mps::MPSImageGaussianBlur blur(device, 5.0f);
///     blur.encodeToCommandBuffer(*commands, texture);   // in place, runs with the buffer
///
/// THREAD-SAFETY: a filter object belongs to one thread at a time; what it encodes runs on the
/// pool with the command buffer.
class MPSImageGaussianBlur {
public:
    MPSImageGaussianBlur(std::shared_ptr<mtl::MTLDevice> device, float sigma);

    float sigma() const { return sigma_; }
    MPSImageEdgeMode edgeMode = MPSImageEdgeMode::Zero;

    /// Blurs `inPlaceTexture` in place when the command buffer runs. False (and nothing encoded)
    /// for a texture that is not R32Float or not writable by shaders; the fallback allocator is
    /// never called, since every supported texture can be blurred in place.
    bool encodeToCommandBuffer(mtl::MTLCommandBuffer& commandBuffer,
                               std::shared_ptr<mtl::MTLTexture>& inPlaceTexture,
                               const MPSCopyAllocator& fallbackCopyAllocator = nullptr) const;
    /// Blurs `source` into `destination` (both R32Float, one size; destination writable). A
    /// mismatch fails the command buffer.
    void encodeToCommandBuffer(mtl::MTLCommandBuffer& commandBuffer,
                               std::shared_ptr<mtl::MTLTexture> source,
                               std::shared_ptr<mtl::MTLTexture> destination) const;

private:
    std::shared_ptr<mtl::MTLDevice> device_;
    float sigma_;
};

} // namespace mps
