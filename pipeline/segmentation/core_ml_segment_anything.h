// The tap segmenter: Segment-Anything's three models through the model runtime, with the texture
// loader and the image processor's GPU work, and the factory that builds one on the system's
// default device.
#pragma once

#include "pipeline/segmentation/segment_anything.h"
#include "pipeline/segmentation/segmenting.h"
#include "platform/foundation/bundle.h"

#include <deque>
#include <memory>
#include <mutex>

namespace vx {

/// The segmenter of one mask editor.
///
/// `prepare` loads the models afresh, turns the photo into a texture and encodes it; `segment`
/// decodes the masks for one tap, turns each texture upright (texture rows run top-down, images
/// bottom-up) and cleans it into a hard alpha mask. Calls on one instance never overlap: each
/// waits for the ones started before it to end, since they share the encoded photo, the
/// remembered sizes and the processor's input buffer. A failed `prepare` leaves no photo
/// encoded, so the following `segment` fails with "Not loaded" rather than answer for an older
/// photo.
///
///     auto segmenter = SegmentAnythingFactory().makeSegmentAnything();   // throws GeneralError
///     co_await segmenter->prepare(photo);
///     auto masks = co_await segmenter->segment({120, 80});
///
/// THREAD-SAFETY: calls may be started from any thread; the work runs on the shared worker pool
/// and the awaiter resumes on its own executor. The segmenter must outlive its calls.
class CoreMLSegmentAnything final : public SegmentAnything {
public:
    CoreMLSegmentAnything(std::shared_ptr<TextureLoading> textureLoader,
                          std::shared_ptr<Segmenting> segmenter);

    concurrency::Task<void> prepare(ci::CIImage image) override;
    concurrency::Task<std::vector<ci::CIImage>> segment(cg::CGPoint point) override;

    const std::shared_ptr<TextureLoading>& textureLoader() const { return textureLoader_; }
    const std::shared_ptr<Segmenting>& segmenter() const { return segmenter_; }

private:
    class Turns;
    std::shared_ptr<TextureLoading> textureLoader_;
    std::shared_ptr<Segmenting> segmenter_;
    std::shared_ptr<Turns> turns_;
};

/// Builds complete segmenters.
///
/// THREAD-SAFETY: any thread.
class SegmentAnythingFactory {
public:
    /// A factory whose segmenters read their models and kernels from `bundle` (which must
    /// outlive them).
    explicit SegmentAnythingFactory(const foundation::Bundle& bundle = foundation::Bundle::main())
        : bundle_(bundle) {}

    /// A new segmenter on the system's default device. Throws the `GeneralError` "Could not make
    /// device" without a device and "No command queue" when the device gives none.
    std::shared_ptr<SegmentAnything> makeSegmentAnything() const;

private:
    const foundation::Bundle& bundle_;
};

} // namespace vx
