// The one operation every erase is requested through, and the chain that stands between the
// result screen and the two real inpainters.
#pragma once

#include "platform/concurrency/task.h"
#include "platform/coreimage/ci_image.h"

namespace vx {

/// Fills the masked region of a photo with generated background.
///
/// THREAD-SAFETY: implementations are called from worker threads, several erases at once.
class Inpainting {
public:
    virtual ~Inpainting() = default;
    /// `image` is the photo at its own pixel size; `mask` has the same extent, opaque over what is
    /// to be removed and transparent elsewhere. The result has the photo's extent.
    virtual concurrency::Task<ci::CIImage> inpaint(ci::CIImage image, ci::CIImage mask) = 0;
};

} // namespace vx
