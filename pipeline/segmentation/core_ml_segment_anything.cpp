#include "pipeline/segmentation/core_ml_segment_anything.h"

#include "pipeline/segmentation/mask_reach.h"
#include "pipeline/segmentation/segment_anything_class.h"
#include "pipeline/segmentation/texture_loader.h"
#include "platform/concurrency/continuation.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_filter.h"
#include "platform/metal/ci_image_from_texture.h"
#include "platform/metal/mtl_device.h"
#include "services/general_error.h"

#include <cassert>
#include <optional>

namespace vx {

/// One call at a time, in the order they ask: a waiting call is suspended, not blocking a thread,
/// and resumes on its own executor when the call before it lets go.
class CoreMLSegmentAnything::Turns {
public:
    /// Releases the turn when it goes away (also when the call fails).
    class Turn {
    public:
        explicit Turn(std::shared_ptr<Turns> turns) : turns_(std::move(turns)) {}
        Turn(Turn&& other) noexcept : turns_(std::move(other.turns_)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (turns_)
                turns_->release();
        }

    private:
        std::shared_ptr<Turns> turns_;
    };

    static concurrency::Task<Turn> take(std::shared_ptr<Turns> turns) {
        co_await concurrency::withContinuation<void>(
            [&turns](concurrency::Continuation<void> continuation) {
                std::unique_lock lock(turns->mutex_);
                if (!turns->busy_) {
                    turns->busy_ = true;
                    lock.unlock();
                    continuation.resume();
                    return;
                }
                turns->waiting_.push_back(std::move(continuation));
            });
        co_return Turn(turns);
    }

private:
    void release() {
        std::unique_lock lock(mutex_);
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        // The turn passes straight to the next caller: `busy_` stays set.
        concurrency::Continuation<void> next = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        next.resume();
    }

    std::mutex mutex_;
    bool busy_ = false;
    std::deque<concurrency::Continuation<void>> waiting_;
};

CoreMLSegmentAnything::CoreMLSegmentAnything(std::shared_ptr<TextureLoading> textureLoader,
                                             std::shared_ptr<Segmenting> segmenter)
    : textureLoader_(std::move(textureLoader)), segmenter_(std::move(segmenter)),
      turns_(std::make_shared<Turns>()) {
    assert(textureLoader_ && segmenter_ && "a segmenter needs its texture loader and model set");
}

concurrency::Task<void> CoreMLSegmentAnything::prepare(ci::CIImage image) {
    // Model loading, the encoder and the GPU batches block for a long time: never on the caller's
    // thread, which is usually the main one.
    co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
    const Turns::Turn turn = co_await Turns::take(turns_);
    segmenter_->loadModels();
    std::shared_ptr<mtl::MTLTexture> texture = co_await textureLoader_->loadTexture(image);
    segmenter_->encode(std::move(texture));
}

concurrency::Task<std::vector<ci::CIImage>> CoreMLSegmentAnything::segment(cg::CGPoint point) {
    co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
    const Turns::Turn turn = co_await Turns::take(turns_);
    const std::vector<DecodedMask> decoded = segmenter_->decodeMasks(
        {Point{static_cast<float>(point.x), static_cast<float>(point.y), 1}});
    std::vector<ci::CIImage> masks;
    masks.reserve(decoded.size());
    for (const auto& [texture, score] : decoded) {
        const std::optional<ci::CIImage> image = mtl::ciImageFromTexture(texture);
        if (!image)
            throw GeneralError::make("The decoder gave a mask without a texture");
        const double height = image->extent().size.height;
        const ci::CIImage upright =
            image->transformed(cg::CGAffineTransform::scale(1, -1).concatenating(
                cg::CGAffineTransform::translation(0, height)));
        // The candidate reaches past the object's edge, as a person's mask does, so that an
        // erase takes the edge's mixed pixels with the object.
        const ci::CIImage clean = cleanUpSegmentMask(upright);
        const double reach = leastEdgeReach(clean.extent().width(), clean.extent().height());
        masks.push_back(ci::filters::morphologyMaximum(clean, reach)
                            .value_or(clean)
                            .composited(clean)
                            .cropped(clean.extent()));
    }
    co_return masks;
}

std::shared_ptr<SegmentAnything> SegmentAnythingFactory::makeSegmentAnything() const {
    std::shared_ptr<mtl::MTLDevice> device = mtl::MTLCreateSystemDefaultDevice();
    if (!device)
        throw GeneralError::make("Could not make device");
    auto textureLoader =
        std::make_shared<TextureLoader>(ci::CIContext(), mtk::MTKTextureLoader(device));
    auto segmenter = std::make_shared<SegmentAnythingClass>(device, bundle_);
    return std::make_shared<CoreMLSegmentAnything>(std::move(textureLoader), std::move(segmenter));
}

} // namespace vx
