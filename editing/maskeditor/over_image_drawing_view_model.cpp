// The model's life and its photo: loading the working copy, the marked area's highlight, the
// tools, and the hand-over on finishing. Strokes, candidates, moving a segment and undo each have
// a file of their own beside this one.
#include "editing/maskeditor/over_image_drawing_view_model.h"

#include "pipeline/photos/core_image_helpers.h"
#include "platform/concurrency/main_executor.h"
#include "platform/coreimage/ci_filter.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <utility>

namespace vx {

namespace {

using DrawingTool = OverImageDrawingViewState::DrawingTool;

concurrency::Task<ci::CIImage> ready(ci::CIImage image) {
    co_return image;
}

ci::CIImage scaledPerAxis(const ci::CIImage& image, const cg::CGSize& target) {
    const cg::CGRect extent = image.extent();
    if (!(extent.width() > 0) || !(extent.height() > 0))
        return image;
    return image.transformed(cg::CGAffineTransform::scale(target.width / extent.width(),
                                                          target.height / extent.height()));
}

} // namespace

double maskEditorWorkingScale(const cg::CGSize& size) {
    const double longSide = std::max(size.width, size.height);
    if (!(longSide > 0))
        return 1;
    return std::min(1.0, maskEditorWorkingSide / longSide);
}

concurrency::Task<ci::CIImage> ConstantImage::load() {
    return ready(image);
}

std::shared_ptr<OverImageDrawingViewModel>
OverImageDrawingViewModel::make(Dependencies dependencies,
                                std::shared_ptr<OverlayHighlightGenerating> highlightGenerator) {
    return std::make_shared<OverImageDrawingViewModel>(PassKey{}, std::move(dependencies),
                                                       std::move(highlightGenerator));
}

OverImageDrawingViewModel::OverImageDrawingViewModel(
    PassKey, Dependencies dependencies,
    std::shared_ptr<OverlayHighlightGenerating> highlightGenerator)
    : state(*this, OverImageDrawingViewState::initial(dependencies.continueButtonText)),
      dependencies_(std::move(dependencies)),
      // Each stroke updates the highlight.
      highlightGenerator_(highlightGenerator ? std::move(highlightGenerator)
                                             : std::make_shared<OverlayHighlightGenerator>(
                                                   /*preparesUpdates=*/true)),
      undoManager_(std::make_unique<foundation::UndoManager>(concurrency::MainExecutor::shared())) {
    assert(dependencies_.backgroundImage && dependencies_.onFinish && dependencies_.analytics &&
           "the mask editor needs its photo, finish action and analytics");
}

OverImageDrawingViewModel::~OverImageDrawingViewModel() {
    if (highlightTask_)
        highlightTask_.cancel();
}

void OverImageDrawingViewModel::log(const std::string& name) const {
    dependencies_.analytics->logEvent(name);
}

std::shared_ptr<SegmentAnything> OverImageDrawingViewModel::segmentAnything() {
    if (!segmentAnything_)
        segmentAnything_ = dependencies_.segmentAnythingProvider
                               ? dependencies_.segmentAnythingProvider()
                               : std::shared_ptr<SegmentAnything>();
    return *segmentAnything_;
}

concurrency::Task<void> OverImageDrawingViewModel::load() {
    auto self = shared_from_this();
    if (isLoaded_)
        co_return;
    state.modify([](OverImageDrawingViewState& s) { s.isLoading = true; });

    std::optional<ci::CIImage> photo;
    try {
        photo = co_await dependencies_.backgroundImage->load();
    } catch (const concurrency::CancellationError&) {
        // The screen went away before the photo came: nothing has failed, and the next showing
        // loads it again.
        co_return;
    } catch (const std::exception&) {
        // Silent by design: the editor simply stays without a photo.
    }
    if (photo) {
        const cg::CGSize original = photo->extent().size;
        originalImageSize_ = original;
        const double s = maskEditorWorkingScale(original);
        ci::CIImage working = photo->transformed(cg::CGAffineTransform::scale(s, s));
        imageSize_ = working.extent().size;
        backgroundCIImage_ = working;
        if (dependencies_.initialDrawingImage)
            drawingImage_ = scaledPerAxis(*dependencies_.initialDrawingImage, *imageSize_);
        if (auto segmenter = segmentAnything()) {
            try {
                co_await segmenter->prepare(working);
            } catch (const concurrency::CancellationError&) {
                // Gone before the photo was ready, as above: the next showing loads again.
                co_return;
            } catch (const std::exception&) {
                // Kept all the same: later taps ask it again and report their own failure.
            }
        }
    } else {
        originalImageSize_.reset();
        imageSize_.reset();
        backgroundCIImage_.reset();
    }

    state.modify([&](OverImageDrawingViewState& s) {
        s.isLoading = false;
        s.backgroundImage = backgroundCIImage_;
    });
    updateDrawingHighlight();
    isLoaded_ = true;
}

void OverImageDrawingViewModel::updateDrawingHighlight(std::optional<cg::CGRect> changed) {
    // A stroke changes the marked area only where it went, so the shown highlight is painted
    // again only there, as long as every change since it was made is known.
    if (changed && highlightStale_)
        highlightStale_ = highlightStale_->unionWith(*changed);
    else
        highlightStale_.reset();
    if (!changed && drawingImage_)
        drawingMayRound_ = true;
    const bool hasDrawing = drawingImage_.has_value();
    if (highlightTask_)
        highlightTask_.cancel();
    highlightTask_ = {};
    if (!drawingImage_ || !imageSize_) {
        highlightStale_.reset();
        state.modify([&](OverImageDrawingViewState& s) {
            s.hasDrawing = hasDrawing;
            s.drawingHighlight.reset();
        });
        return;
    }
    state.modify([&](OverImageDrawingViewState& s) { s.hasDrawing = hasDrawing; });
    std::weak_ptr<OverImageDrawingViewModel> weak = weak_from_this();
    auto generator = highlightGenerator_;
    ci::CIImage mask = *drawingImage_;
    const double largestSide = std::max(imageSize_->width, imageSize_->height);
    std::optional<RenderedOverlayHighlight> previous;
    if (highlightStale_ && mask.extent() == highlightExtent_)
        previous = state.value().drawingHighlight;
    const cg::CGRect stale = highlightStale_.value_or(cg::CGRect::null());
    highlightTask_ = concurrency::spawnOnMain([weak, generator, mask, largestSide, previous,
                                               stale]() -> concurrency::Task<void> {
        std::optional<RenderedOverlayHighlight> highlight;
        try {
            if (previous)
                highlight = co_await generator->update(*previous, stale, mask, highlightCGColour(),
                                                       largestSide);
            else
                highlight = co_await generator->generate(mask, highlightCGColour(), largestSide);
        } catch (const std::exception&) {
            // A cancelled generation is told apart below; any other failure drops the
            // highlight while the marked area itself stays.
        }
        if (concurrency::isCancelled())
            co_return;
        auto self = weak.lock();
        if (!self)
            co_return;
        // Later strokes repaint this highlight only where they go, so it must be of the marked
        // area as it is now: a flat copy that replaced the recipe meanwhile may differ from it by
        // rounding at soft edges, and then the next highlight is made whole.
        if (highlight && self->drawingImage_ && self->drawingImage_->isIdenticalTo(mask))
            self->highlightStale_ = cg::CGRect::null();
        else
            self->highlightStale_.reset();
        self->highlightExtent_ = mask.extent();
        self->state.modify(
            [&](OverImageDrawingViewState& s) { s.drawingHighlight = std::move(highlight); });
        // The stroke is shown: the next one's tiles are made while it is drawn.
        MarkedArea::prepareTiles();
    });
}

void OverImageDrawingViewModel::changeDrawingTool(DrawingTool tool) {
    switch (tool.kind()) {
    case DrawingTool::Kind::draw:
        drawingMode_ = DrawingMode::drawing;
        break;
    case DrawingTool::Kind::tap:
        drawingMode_ = DrawingMode::tap;
        break;
    case DrawingTool::Kind::erase:
        drawingMode_ = DrawingMode::erasing;
        break;
    }
    rawMasks_.clear();
    state.modify([&](OverImageDrawingViewState& s) {
        s.selectedTool = tool;
        s.selections.reset();
    });
}

void OverImageDrawingViewModel::finish() {
    if (!drawingImage_ || !originalImageSize_)
        return;
    const auto fixed = state.value().fixedOverlayImage;
    ci::CIImage raw = *drawingImage_;
    if (fixed)
        raw = ci::filters::sourceOutCompositing(raw, *fixed).value_or(raw);
    auto thresholded = thresholdAlpha(raw, 10);
    if (!thresholded)
        return;
    const ci::CIImage mask = scaledPerAxis(*thresholded, *originalImageSize_);
    if (!backgroundCIImage_)
        return;
    const ci::CIImage working =
        fixed ? fixed->composited(*backgroundCIImage_) : *backgroundCIImage_;
    const ci::CIImage image =
        scaledPerAxis(working.cropped(backgroundCIImage_->extent()), *originalImageSize_);
    dependencies_.onFinish(image, mask);
}

} // namespace vx
