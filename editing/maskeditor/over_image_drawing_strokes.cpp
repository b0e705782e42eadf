// OverImageDrawingViewModel: the strokes. Each finished stroke on the canvas is rendered at the
// working size where it went and merged into the marked area (or cut out of it), into its flat
// tiles when it has them, else as one more layer over its recipe.
#include "editing/maskeditor/over_image_drawing_view_model.h"
#include "pipeline/photos/core_image_helpers.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"
#include "services/general_error.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace vx {

namespace {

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

    const double k = maskEditorWorkingScale(size);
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

} // namespace vx
