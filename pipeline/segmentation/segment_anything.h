// Tap segmentation: one photo is prepared once, then every tap on it gives the candidate masks of
// the object under the finger. The mask editor reaches the segmenter through this interface alone.
#pragma once

#include "platform/concurrency/task.h"
#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/ci_image.h"

#include <functional>
#include <memory>
#include <vector>

namespace vx {

/// The point-prompt segmenter. One instance serves one photo at a time: `prepare` first, then any
/// number of `segment` calls, which all refer to the photo prepared last.
///
///     co_await segmenter->prepare(photo);                       // once per photo, slow
///     std::vector<ci::CIImage> masks = co_await segmenter->segment({x, y});  // per tap
///
/// THREAD-SAFETY: both calls run their work on the shared worker pool and resume the awaiter on
/// its own executor. Calls on one instance may be started from any thread; the implementation
/// runs them one after another in the order they arrive, never at once.
class SegmentAnything {
public:
    virtual ~SegmentAnything() = default;

    /// Loads the models and encodes `image` (the photo, extent at the origin), to which later
    /// `segment` calls refer. Fails with the error of the step that failed; after a failure the
    /// segmenter holds no prepared photo, so `segment` fails until a `prepare` succeeds.
    virtual concurrency::Task<void> prepare(ci::CIImage image) = 0;

    /// The candidate masks for one positive tap at `point`, in the prepared photo's pixels from its
    /// top-left corner (y downward). Each mask has the prepared photo's size with its extent at the
    /// origin, upright; its alpha is 255 where the decoder's grey level is at least 10 (of 255) and
    /// 0 elsewhere. They come in the order the mask decoder gives them, possibly none. Fails with
    /// the `GeneralError` "Not loaded" without a successful `prepare`.
    virtual concurrency::Task<std::vector<ci::CIImage>> segment(cg::CGPoint point) = 0;
};

/// Makes a new tap segmenter on each call, or gives null when none can be made (no Metal device):
/// the callers then treat tap segmentation as unavailable.
using SegmentAnythingProvider = std::function<std::shared_ptr<SegmentAnything>()>;

} // namespace vx
