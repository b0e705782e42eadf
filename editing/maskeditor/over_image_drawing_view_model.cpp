#include "editing/maskeditor/over_image_drawing_view_model.h"

#include "pipeline/photos/core_image_helpers.h"
#include "pipeline/segmentation/person_selection.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"
#include "services/general_error.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace vx {

namespace {

using DrawingTool = OverImageDrawingViewState::DrawingTool;

concurrency::Task<ci::CIImage> ready(ci::CIImage image) {
    co_return image;
}

/// The scale that brings the long side of `size` down to the working side, never enlarging.
double workingScale(const cg::CGSize& size) {
    const double longSide = std::max(size.width, size.height);
    if (!(longSide > 0))
        return 1;
    return std::min(1.0, maskEditorWorkingSide / longSide);
}

ci::CIImage scaledPerAxis(const ci::CIImage& image, const cg::CGSize& target) {
    const cg::CGRect extent = image.extent();
    if (!(extent.width() > 0) || !(extent.height() > 0))
        return image;
    return image.transformed(cg::CGAffineTransform::scale(target.width / extent.width(),
                                                          target.height / extent.height()));
}

/// The square around a candidate's box that its thumbnail shows: the box grown by 35 % on each
/// side, squared along its longer side, within the working copy.
cg::CGRect thumbnailRect(const cg::CGRect& box, const cg::CGRect& workingExtent) {
    const cg::CGRect grown(box.minX() - 0.35 * box.width(), box.minY() - 0.35 * box.height(),
                           1.7 * box.width(), 1.7 * box.height());
    const double side = std::max(grown.width(), grown.height());
    cg::CGRect square = grown.height() > grown.width()
                            ? cg::CGRect(grown.midX() - side / 2, grown.minY(), side, side)
                            : cg::CGRect(grown.minX(), grown.midY() - side / 2, side, side);
    return square.intersection(workingExtent);
}

/// The canvas's bitmap with its alpha made fully opaque where it is at least `threshold` and
/// clear elsewhere. An 8-bit sRGB bitmap renders back as the very same bytes, so this is what
/// `thresholdAlpha` gives for its image, without rendering it; other bitmaps go through it.
std::optional<ci::CIImage> thresholdedStroke(const cg::CGImage& bitmap, std::uint8_t threshold) {
    const cg::CGPixelComponents& c = bitmap.components();
    if (!(c.bytesPerPixel == 4 && c.alpha == 3 && c.premultiplied &&
          bitmap.bytesPerRow() == bitmap.width() * 4 &&
          bitmap.colorSpace() == cg::CGColorSpace::sRGB()))
        return thresholdAlpha(ci::CIImage(bitmap), threshold);
    const std::size_t rowBytes = bitmap.bytesPerRow();
    std::vector<std::uint8_t> bytes(rowBytes * bitmap.height());
    concurrency::parallelFor(bitmap.height(), [&](std::size_t y) {
        const std::uint8_t* from = bitmap.row(y);
        std::uint8_t* to = bytes.data() + y * rowBytes;
        std::memcpy(to, from, rowBytes);
        for (std::size_t x = 3; x < rowBytes; x += 4)
            to[x] = to[x] >= threshold ? 255 : 0;
    });
    auto thresholded = cg::CGImage::create(
        bitmap.width(), bitmap.height(), 8, 32, rowBytes, cg::CGColorSpace::sRGB(),
        {cg::CGImageAlphaInfo::premultipliedLast, cg::CGImageByteOrderInfo::order32Big},
        std::move(bytes));
    if (!thresholded)
        return std::nullopt;
    return ci::CIImage(*thresholded);
}

} // namespace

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
      highlightGenerator_(highlightGenerator ? std::move(highlightGenerator)
                                             : std::make_shared<OverlayHighlightGenerator>()),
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
        const double s = workingScale(original);
        ci::CIImage working = photo->transformed(cg::CGAffineTransform::scale(s, s));
        imageSize_ = working.extent().size;
        backgroundCIImage_ = working;
        if (dependencies_.initialDrawingImage)
            drawingImage_ = scaledPerAxis(*dependencies_.initialDrawingImage, *imageSize_);
        if (auto segmenter = segmentAnything()) {
            try {
                co_await segmenter->prepare(working);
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
    });
}

void OverImageDrawingViewModel::dismissCandidates() {
    rawMasks_.clear();
    state.modify([](OverImageDrawingViewState& s) { s.selections.reset(); });
}

std::optional<OverImageDrawingViewModel::RenderedStroke>
OverImageDrawingViewModel::renderDrawing(double width, double height,
                                         const pk::PKCanvasView& canvas) const {
    // The canvas lays the photo across its whole content width from the content's top-left
    // corner, so the unzoomed content width spans the working copy's width.
    const double contentWidth = canvas.contentSize().width / canvas.zoomScale();
    if (!(contentWidth > 0) || !(width > 0) || !(height > 0)) {
        (void)GeneralError::make("No CGImage");
        return std::nullopt;
    }
    const double scale = width / contentWidth;
    const double pixelWidth = std::round(width), pixelHeight = std::round(height);
    // Only the pixels the strokes reach are rendered and thresholded; the rest of the layer is
    // transparent. The region is snapped to whole pixels so that each pixel samples the drawing
    // where a full rendering would.
    const cg::CGRect reach = canvas.drawing().bounds();
    double x0 = 0, y0 = 0, x1 = pixelWidth, y1 = pixelHeight;
    if (!reach.isNull()) {
        x0 = std::clamp(std::floor(reach.minX() * scale) - 1, 0.0, pixelWidth);
        y0 = std::clamp(std::floor(reach.minY() * scale) - 1, 0.0, pixelHeight);
        x1 = std::clamp(std::ceil(reach.maxX() * scale) + 1, 0.0, pixelWidth);
        y1 = std::clamp(std::ceil(reach.maxY() * scale) + 1, 0.0, pixelHeight);
    }
    const ci::CIImage transparent =
        ci::CIImage::constantColor(ci::CIColor::clear()).cropped({0, 0, pixelWidth, pixelHeight});
    if (!(x1 > x0) || !(y1 > y0)) // every stroke lies off the photo
        return RenderedStroke{std::nullopt, 0, 0, cg::CGRect::null(), transparent};
    auto bitmap = canvas.drawing().image(
        {x0 / scale, y0 / scale, (x1 - x0) / scale, (y1 - y0) / scale}, scale);
    if (!bitmap) {
        GeneralError::report("No CGImage");
        return std::nullopt;
    }
    // Core Image counts rows from the bottom: the region's bottom edge is y1 from the top.
    const cg::CGRect reached(x0, pixelHeight - y1, x1 - x0, y1 - y0);
    return RenderedStroke{std::move(bitmap), std::size_t(x0), std::size_t(y0), reached,
                          transparent};
}

ci::CIImage OverImageDrawingViewModel::RenderedStroke::image() const {
    if (!bitmap)
        return transparent;
    ci::CIImage image(*bitmap);
    if (auto thresholded = thresholdedStroke(*bitmap, 10))
        image = *thresholded;
    return image.transformed(cg::CGAffineTransform::translation(reach.minX(), reach.minY()));
}

std::optional<MarkedArea> OverImageDrawingViewModel::flatDrawing() const {
    if (flatDrawing_ && drawingImage_ && drawingImage_->isIdenticalTo(flatDrawing_->image()))
        return flatDrawing_;
    return std::nullopt;
}

void OverImageDrawingViewModel::flattenDrawing() {
    // A marked area kept as a recipe (a candidate's mask, an initial drawing, layers merged over
    // them) is rendered flat into tiles once, so that the strokes after it merge into the tiles.
    // The render runs off the main thread, and its result replaces the marked area only when
    // nothing changed it meanwhile: the flat copy has the very same 8-bit pixels.
    if (flattening_ || !drawingImage_ || !imageSize_ || flatDrawing())
        return;
    flattening_ = true;
    std::weak_ptr<OverImageDrawingViewModel> weak = weak_from_this();
    const ci::CIImage deep = *drawingImage_;
    const cg::CGRect extent(0, 0, std::round(imageSize_->width), std::round(imageSize_->height));
    concurrency::spawnOnMain([weak, deep, extent]() -> concurrency::Task<void> {
        co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
        auto bitmap = ci::CIContext().createCGImage(deep.cropped(extent), extent);
        std::optional<MarkedArea> flat;
        if (bitmap)
            flat = MarkedArea::fromBitmap(*bitmap);
        co_await concurrency::resumeOn(concurrency::MainExecutor::shared());
        auto self = weak.lock();
        if (!self)
            co_return;
        self->flattening_ = false;
        if (!bitmap || !self->drawingImage_ || !self->drawingImage_->isIdenticalTo(deep)) {
            // Changed meanwhile: the newer recipe is made flat in turn.
            if (self->drawingImage_ && !self->drawingImage_->isIdenticalTo(deep))
                self->flattenDrawing();
            co_return;
        }
        if (flat) {
            self->flatDrawing_ = flat;
            self->drawingImage_ = flat->image();
        } else {
            self->drawingImage_ = ci::CIImage(*bitmap);
        }
        // Rounded alpha may binarise otherwise at an edge: the next highlight is made whole.
        if (self->drawingMayRound_)
            self->highlightStale_.reset();
        self->drawingMayRound_ = false;
    });
}

bool OverImageDrawingViewModel::mergeFlat(pk::PKCanvasView& canvasView,
                                          const RenderedStroke& stroke, double width,
                                          double height) {
    // Into the tiles only what the image layer would render of the layers merged over them: an
    // 8-bit sRGB bitmap comes back byte for byte, so white over it is 255 and a cut is 0 where
    // the stroke reaches the threshold, and its own bytes elsewhere.
    std::optional<MarkedArea> base = flatDrawing();
    const cg::CGRect pixels = stroke.transparent.extent();
    if (!base) {
        if (drawingImage_ || drawingMode_ != DrawingMode::drawing || !(pixels.width() >= 1) ||
            !(pixels.height() >= 1))
            return false;
        // Laid over a transparent image of the working size, as a first layer is.
        base = MarkedArea::transparent(std::size_t(pixels.width()), std::size_t(pixels.height()),
                                       cg::CGRect(0, 0, width, height).intersection(pixels));
    }
    std::optional<MarkedArea> merged = base;
    if (stroke.bitmap) {
        const cg::CGPixelComponents& c = stroke.bitmap->components();
        if (!(c.premultiplied && stroke.bitmap->colorSpace() == cg::CGColorSpace::sRGB()))
            return false;
        merged = base->merged(*stroke.bitmap, stroke.left, stroke.top, 10,
                              drawingMode_ == DrawingMode::drawing ? MarkedArea::Merge::paint
                                                                   : MarkedArea::Merge::erase);
        if (!merged)
            return false;
    }

    const std::optional<ci::CIImage> previousDrawing = drawingImage_;
    const std::optional<MarkedArea> previousFlat = flatDrawing();
    const std::optional<ci::CIImage> previousFixed = state.value().fixedOverlayImage;
    canvasView.setDrawing(pk::PKDrawing());
    flatDrawing_ = merged;
    drawingImage_ = merged->image();
    if (drawingMode_ == DrawingMode::drawing && previousFixed) {
        // Paint over a moved segment cuts that part out of it, so the result erases it too.
        if (auto cut = ci::filters::sourceOutCompositing(*previousFixed, stroke.image()))
            state.modify([&](OverImageDrawingViewState& s) { s.fixedOverlayImage = *cut; });
    }
    updateDrawingHighlight(stroke.reach);
    registerRestore(previousDrawing, previousFlat, previousFixed, true);
    return true;
}

void OverImageDrawingViewModel::canvasViewDrawingDidChange(pk::PKCanvasView& canvasView) {
    if (drawingMode_ == DrawingMode::tap)
        return;
    const auto& background = state.value().backgroundImage;
    if (!background)
        return;
    const cg::CGSize size = background->extent().size;
    if (!(size.width > 0) || !(size.height > 0))
        return;
    if (!(canvasView.drawing().bounds().width() > 0))
        return;
    if (drawingMode_ == DrawingMode::erasing && !drawingImage_) {
        // Erasing nothing leaves nothing behind: kept on the canvas, the stroke would be
        // rendered with the next paint stroke and merged as paint.
        canvasView.setDrawing(pk::PKDrawing());
        return;
    }

    const double k = workingScale(size);
    const double width = size.width * k;
    const double height = size.height * k;
    auto stroke = renderDrawing(width, height, canvasView);
    if (!stroke)
        return;
    if (mergeFlat(canvasView, *stroke, width, height))
        return;

    // A marked area kept as a recipe: the stroke is laid over it as one more layer.
    const ci::CIImage rendered = stroke->image();
    std::optional<ci::CIImage> layer;
    if (drawingMode_ == DrawingMode::drawing)
        layer = ci::filters::sourceInCompositing(
            ci::CIImage::constantColor(ci::CIColor::white()).cropped({0, 0, width, height}),
            rendered);
    else
        layer = ci::filters::sourceOutCompositing(*drawingImage_, rendered);
    if (!layer)
        return;

    const std::optional<ci::CIImage> previousDrawing = drawingImage_;
    const std::optional<ci::CIImage> previousFixed = state.value().fixedOverlayImage;
    canvasView.setDrawing(pk::PKDrawing());

    if (drawingMode_ == DrawingMode::drawing) {
        // The layer lies only where the stroke went, so that later renders of the marked area
        // pass over it elsewhere; laid over a transparent image of the working size when the
        // marked area does not cover that already, it keeps the working copy's extent.
        const cg::CGRect working =
            cg::CGRect(0, 0, width, height).intersection(stroke->transparent.extent());
        drawingImage_ = previousDrawing ? layer->composited(*previousDrawing) : *layer;
        if (!previousDrawing || !previousDrawing->extent().contains(working))
            drawingImage_ = drawingImage_->composited(stroke->transparent.cropped(working));
    } else {
        drawingImage_ = layer;
    }
    flattenDrawing();
    if (drawingMode_ == DrawingMode::drawing && previousFixed) {
        // Paint over a moved segment cuts that part out of it, so the result erases it too.
        if (auto cut = ci::filters::sourceOutCompositing(*previousFixed, rendered))
            state.modify([&](OverImageDrawingViewState& s) { s.fixedOverlayImage = *cut; });
    }
    updateDrawingHighlight(stroke->reach);
    registerRestore(previousDrawing, std::nullopt, previousFixed, true);
}

void OverImageDrawingViewModel::registerRestore(std::optional<ci::CIImage> drawing,
                                                std::optional<MarkedArea> flat,
                                                std::optional<ci::CIImage> fixedOverlay,
                                                bool restoresFixedOverlay) {
    std::weak_ptr<OverImageDrawingViewModel> weak = weak_from_this();
    undoManager_->registerUndo([weak, drawing, flat, fixedOverlay, restoresFixedOverlay] {
        // Restored in a task of its own, after the undo call has returned.
        concurrency::spawnOnMain(
            [weak, drawing, flat, fixedOverlay, restoresFixedOverlay]() -> concurrency::Task<void> {
                auto self = weak.lock();
                if (!self)
                    co_return;
                // A segment lifted since the undo was asked for goes back first: no lifted overlay
                // may lie over a restored drawing.
                if (self->state.value().overlayImage)
                    self->endMove();
                self->drawingImage_ = drawing;
                self->flatDrawing_ = flat;
                if (restoresFixedOverlay)
                    self->state.modify(
                        [&](OverImageDrawingViewState& s) { s.fixedOverlayImage = fixedOverlay; });
                self->updateDrawingHighlight();
                co_return;
            });
    });
}

concurrency::Task<void> OverImageDrawingViewModel::tap(cg::CGPoint point) {
    auto self = shared_from_this();
    if (state.value().selections) {
        dismissCandidates();
        co_return;
    }
    if (!(state.value().selectedTool == DrawingTool::tap()))
        co_return;
    log("tap_segment_tap");
    if (!imageSize_ || !backgroundCIImage_)
        co_return;
    const cg::CGSize size = *imageSize_;
    const ci::CIImage working = *backgroundCIImage_;
    state.modify([](OverImageDrawingViewState& s) { s.isLoading = true; });

    auto fail = [this](bool noMasks) {
        if (noMasks)
            GeneralError::report("No masks");
        log("tap_segment_tap_failed");
        state.modify([](OverImageDrawingViewState& s) { s.isLoading = false; });
    };
    auto segmenter = segmentAnything();
    if (!segmenter) {
        fail(true);
        co_return;
    }
    std::vector<ci::CIImage> masks;
    try {
        masks = co_await segmenter->segment({point.x * size.width, point.y * size.height});
    } catch (const std::exception&) {
        fail(false);
        co_return;
    }
    if (masks.empty()) {
        fail(true);
        co_return;
    }

    std::vector<OverImageDrawingViewState::ImageSelection> candidates;
    std::vector<ci::CIImage> kept;
    for (const auto& mask : masks) {
        auto box = findOpaqueBounds(mask);
        if (!box)
            continue;
        const cg::CGRect rect = thumbnailRect(*box, working.extent());
        const int id = int(candidates.size());
        candidates.push_back({id, makeCutOutThumbnail(working, mask, rect), id == 0});
        kept.push_back(mask);
    }
    rawMasks_ = std::move(kept);
    state.modify([&](OverImageDrawingViewState& s) {
        s.selections = std::move(candidates);
        s.isLoading = false;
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

void OverImageDrawingViewModel::changeSelection(int id) {
    log("tap_segment_selection_changed");
    if (!state.value().selections)
        return;
    state.modify([id](OverImageDrawingViewState& s) {
        for (auto& candidate : *s.selections)
            candidate.isSelected = candidate.id == id;
    });
}

const ci::CIImage* OverImageDrawingViewModel::selectedMask() const {
    const auto& selections = state.value().selections;
    if (!selections)
        return nullptr;
    auto chosen = std::find_if(selections->begin(), selections->end(),
                               [](const auto& candidate) { return candidate.isSelected; });
    if (chosen == selections->end() || chosen->id < 0 ||
        std::size_t(chosen->id) >= rawMasks_.size())
        return nullptr;
    return &rawMasks_[std::size_t(chosen->id)];
}

void OverImageDrawingViewModel::deleteSelection() {
    const ci::CIImage* chosen = selectedMask();
    if (!chosen)
        return;
    const ci::CIImage mask = *chosen;
    const std::optional<ci::CIImage> previous = drawingImage_;
    const std::optional<MarkedArea> previousFlat = flatDrawing();
    drawingImage_ = previous ? mask.composited(*previous) : mask;
    registerRestore(previous, previousFlat, std::nullopt, false);
    updateDrawingHighlight();
    dismissCandidates();
}

void OverImageDrawingViewModel::closeSelection() {
    dismissCandidates();
}

void OverImageDrawingViewModel::moveSelection() {
    const ci::CIImage* chosen = selectedMask();
    if (!chosen || !backgroundCIImage_)
        return;
    const ci::CIImage mask = *chosen;
    log("tap_segment_move");
    auto segment = ci::filters::sourceInCompositing(*backgroundCIImage_, mask);
    if (!segment)
        return;
    std::optional<cg::CGRect> bounds;
    const double w = imageSize_ ? imageSize_->width : 0;
    const double h = imageSize_ ? imageSize_->height : 0;
    if (auto box = findOpaqueBounds(mask); box && w > 0 && h > 0)
        bounds =
            cg::CGRect(box->minX() / w, (h - box->maxY()) / h, box->width() / w, box->height() / h);
    preMoveDrawingImage_ = drawingImage_;
    preMoveFlatDrawing_ = flatDrawing();
    drawingImage_ = drawingImage_ ? mask.composited(*drawingImage_) : mask;
    state.modify([&](OverImageDrawingViewState& s) {
        s.overlayImage = *segment;
        s.overlayBounds = bounds;
    });
    updateDrawingHighlight();
    dismissCandidates();
}

void OverImageDrawingViewModel::confirmMove(double dx, double dy) {
    log("tap_segment_move_confirmed");
    const auto overlay = state.value().overlayImage;
    if (overlay && backgroundCIImage_) {
        const cg::CGRect extent = backgroundCIImage_->extent();
        // The offset's y points down, Core Image's up.
        const ci::CIImage layer =
            overlay->transformed(cg::CGAffineTransform::translation(dx, -dy))
                .composited(ci::CIImage::constantColor(ci::CIColor::clear()).cropped(extent))
                .cropped(extent);
        const std::optional<ci::CIImage> previousFixed = state.value().fixedOverlayImage;
        state.modify([&](OverImageDrawingViewState& s) {
            s.fixedOverlayImage = previousFixed ? layer.composited(*previousFixed) : layer;
        });
        registerRestore(preMoveDrawingImage_, preMoveFlatDrawing_, previousFixed, true);
    }
    preMoveDrawingImage_.reset();
    preMoveFlatDrawing_.reset();
    state.modify([](OverImageDrawingViewState& s) {
        s.overlayImage.reset();
        s.overlayBounds.reset();
    });
}

void OverImageDrawingViewModel::endMove() {
    drawingImage_ = preMoveDrawingImage_;
    flatDrawing_ = preMoveFlatDrawing_;
    preMoveDrawingImage_.reset();
    preMoveFlatDrawing_.reset();
    state.modify([](OverImageDrawingViewState& s) {
        s.overlayImage.reset();
        s.overlayBounds.reset();
    });
    updateDrawingHighlight();
}

void OverImageDrawingViewModel::cancelMove() {
    log("tap_segment_move_cancelled");
    // Outside a move there is nothing to put back; restoring would wipe the marked area.
    if (state.value().overlayImage)
        endMove();
}

void OverImageDrawingViewModel::undo() {
    if (state.value().overlayImage)
        endMove();
    undoManager_->undo();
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
