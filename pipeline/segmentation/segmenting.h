// The pieces a tap segmenter is made of: the tap prompt, the model set that encodes a photo and
// decodes masks for taps, and the loader that turns a photo into a texture for the GPU.
#pragma once

#include "platform/concurrency/task.h"
#include "platform/coreimage/ci_image.h"
#include "platform/metal/mtl_texture.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vx {

/// One prompt point, in the photo's pixels from its top-left corner.
struct Point {
    float x = 0;
    float y = 0;
    /// 1 marks a point on the object.
    std::int32_t label = 1;
    bool operator==(const Point&) const = default;
};

/// One candidate mask at the photo's size (R32Float, rows from the top; larger values mean
/// inside) and the decoder's estimate of its quality.
using DecodedMask = std::pair<std::shared_ptr<mtl::MTLTexture>, float>;

/// The Segment-Anything model set.
///
/// THREAD-SAFETY: one call at a time per instance (the caller serialises); the calls block the
/// calling worker thread until the models and the GPU have finished.
class Segmenting {
public:
    virtual ~Segmenting() = default;
    /// Loads the three models and the constant tensor, replacing what was loaded; the previous
    /// photo's encoding is dropped first. Fails with the error of the step that failed.
    virtual void loadModels() = 0;
    /// Encodes the photo in `texture`. Fails with the `GeneralError` "Not loaded" before
    /// `loadModels`, or with the model's error.
    virtual void encode(std::shared_ptr<mtl::MTLTexture> texture) = 0;
    /// The candidate masks for `points` on the encoded photo, in the decoder's order. Fails with
    /// the `GeneralError` "Not loaded" unless models and an encoded photo are present.
    virtual std::vector<DecodedMask> decodeMasks(const std::vector<Point>& points) = 0;
};

/// Turns a photo into a texture.
///
/// THREAD-SAFETY: implementations may be called from any thread.
class TextureLoading {
public:
    virtual ~TextureLoading() = default;
    /// A texture of `image` over its extent, rows from the image's top to its bottom.
    virtual concurrency::Task<std::shared_ptr<mtl::MTLTexture>> loadTexture(ci::CIImage image) = 0;
};

} // namespace vx
