/*
 * Keeps one drawing canvas matched to the photo behind it and the overlays above it, and turns
 * taps into points relative to the photo. Setting up wires the tool, delegate, tap handler and
 * app-active observer once; later updates renew only the tool and the image layers. Each update
 * fits the photo first, since the overlays take their frame from the fitted canvas. The image
 * views are not stored anywhere: their tags in the canvas's first subview are the only link
 * between one update and the next.
 */
#include "editing/maskeditor/canvas_view.h"

#include "editing/widgets/highlight_pulse.h"
#include "platform/ui/controls.h"
#include "platform/ui/uikit_application.h"

#include <algorithm>
#include <cmath>

namespace vx {

namespace {

// Looks at direct subviews only. A view with the right tag but another class is passed over and
// the search goes on, so the tags must stay distinct among the image views.
std::shared_ptr<ui::UIImageView> imageViewWithTag(ui::UIView& container, int tag) {
    for (const auto& view : container.subviews())
        if (view->tag == tag)
            if (auto imageView = std::dynamic_pointer_cast<ui::UIImageView>(view))
                return imageView;
    return nullptr;
}

// Finds (or makes) the overlay view of `tag` and shows `image` in it, in front; removes the view
// when there is no image.
ui::UIImageView* placeOverlay(ui::UIView& container, int tag, std::optional<ui::UIImage> image,
                              const cg::CGRect& frame) {
    auto view = imageViewWithTag(container, tag);
    if (!image) {
        // Removing the view also drops its layer's animation, so a highlight that comes back gets
        // a new view and a new pulse.
        if (view)
            view->removeFromSuperview();
        return nullptr;
    }
    if (!view) {
        view = std::make_shared<ui::UIImageView>();
        view->tag = tag;
        view->contentMode = ui::UIViewContentMode::scaleAspectFit;
        container.addSubview(view);
    }
    view->setFrame(frame);
    view->image = std::move(image);
    container.bringSubviewToFront(*view);
    return view.get();
}

// Gives the canvas the fitted size at whatever zoom it shows: the unzoomed content is the fitted
// photo (the content size is set at the current zoom), and the scroll position keeps its place
// on the photo. Strokes are kept in unzoomed content coordinates and taps divided by the zoomed
// content size, so both land on the photo where they were made at any zoom.
void fitContent(pk::PKCanvasView& canvas, cg::CGSize fitted) {
    // Example: at zoom 2 a fitted size of 150 by 200 gives a content size of 300 by 400. If the
    // content was 600 by 800 before, both factors are 0.5 and an offset of (100, 300) becomes (50,
    // 150). The old content size has to be read before it is overwritten below.
    const double zoom = canvas.zoomScale();
    const cg::CGSize before = canvas.contentSize();
    const cg::CGSize after{fitted.width * zoom, fitted.height * zoom};
    canvas.setFrame({canvas.frame().origin, fitted});
    canvas.setContentSize(after);
    if (!(before.width > 0) || !(before.height > 0))
        return;
    const double sx = after.width / before.width, sy = after.height / before.height;
    // The offset may run from 0 to the content size less the visible size, so at zoom 1 it is
    // always 0. The inner max keeps the upper limit from falling below the lower one, which
    // std::clamp does not allow.
    const cg::CGPoint offset = canvas.contentOffset();
    canvas.setContentOffset(
        {std::clamp(offset.x * sx, 0.0, std::max(0.0, after.width - fitted.width)),
         std::clamp(offset.y * sy, 0.0, std::max(0.0, after.height - fitted.height))});
}

} // namespace

CanvasView::TapHandler::TapHandler(std::function<void(cg::CGPoint)> didTap,
                                   std::shared_ptr<pk::PKCanvasView> canvas)
    : didTap(std::move(didTap)), canvasView(std::move(canvas)) {}

const std::shared_ptr<ui::UITapGestureRecognizer>& CanvasView::TapHandler::tapGesture() {
    if (!tapGesture_) {
        // The recogniser refers to the handler only weakly, in its action and as its delegate,
        // because the handler owns the recogniser and a strong link back would keep both alive for
        // good. The handler must already be held by a shared_ptr here, which is why this is not
        // done in the constructor.
        std::weak_ptr<TapHandler> weak = weak_from_this();
        tapGesture_ = std::make_shared<ui::UITapGestureRecognizer>(
            [weak](ui::UITapGestureRecognizer& recognizer) {
                if (auto self = weak.lock())
                    self->handleTap(recognizer);
            });
        tapGesture_->cancelsTouchesInView = false;
        tapGesture_->delegate = weak_from_this();
    }
    return tapGesture_;
}

void CanvasView::TapHandler::handleTap(ui::UITapGestureRecognizer& recognizer) {
    // Example: with a content size of 600 by 800, a tap at (300, 200) is reported as (0.5, 0.25).
    // The negated comparisons turn away NaN sizes as well as zero ones, before the division.
    const cg::CGPoint location = recognizer.locationIn(*canvasView);
    const cg::CGSize size = canvasView->contentSize();
    if (!(size.width > 0) || !(size.height > 0) || !didTap)
        return;
    didTap({location.x / size.width, location.y / size.height});
}

void CanvasView::Coordinator::observeBecomingActive() {
    // The callback captures a bare this, so the observer token is kept as a member to tie the
    // observation to the coordinator.
    observer_ = foundation::NotificationCenter::defaultCenter().addObserver(
        ui::Application::didBecomeActiveNotification,
        [this](const foundation::Notification&) { applicationDidBecomeActive(); });
}

void CanvasView::Coordinator::applicationDidBecomeActive() {
    // iOS can drop running layer animations while an app is in the background, so the pulse has to
    // be added again on return.
    if (auto canvas = canvasView.lock())
        CanvasView::restartPulse(*canvas);
}

void CanvasView::setUp(pk::PKCanvasView& canvas, const pk::PKTool& tool,
                       std::weak_ptr<pk::PKCanvasViewDelegate> delegate,
                       std::function<void(cg::CGPoint)> onTap, Coordinator& coordinator) {
    canvas.minimumZoomScale = 1.0;
    canvas.maximumZoomScale = 10.0;
    // PencilKit adapts ink colours to dark mode; a fixed light style keeps strokes in the colours
    // the tools were made with.
    canvas.overrideUserInterfaceStyle = ui::UserInterfaceStyle::light;
    canvas.drawingPolicy = pk::PKCanvasViewDrawingPolicy::anyInput;
    canvas.backgroundColor = ui::UIColor::clear();
    canvas.isOpaque = true;
    canvas.becomeFirstResponder();
    canvas.tool = tool;
    canvas.delegate = std::move(delegate);
    // The canvas must already be owned by a shared_ptr, otherwise shared_from_this throws.
    auto shared = std::static_pointer_cast<pk::PKCanvasView>(canvas.shared_from_this());
    auto handler = std::make_shared<TapHandler>(std::move(onTap), shared);
    canvas.addGestureRecognizer(handler->tapGesture());
    // This is the strong reference that keeps the handler alive; without it the handler would be
    // gone when this method returns and taps would do nothing.
    coordinator.tapHandler = handler;
    coordinator.canvasView = shared;
    coordinator.observeBecomingActive();
}

std::optional<cg::CGSize> CanvasView::fittedSize(const ci::CIImage& photo,
                                                 const pk::PKCanvasView& canvas) {
    // The superview is preferred because the canvas itself is resized to the fitted size, and
    // measuring it would stop it from growing again when more room appears.
    const cg::CGRect frame = canvas.superview() ? canvas.superview()->bounds() : canvas.bounds();
    const cg::CGSize photoSize = photo.extent().size;
    double width = frame.width();
    double height = frame.height();
    if (!(photoSize.width > 0) || !(width > 0) || !(height > 0))
        return std::nullopt;
    // Example: a 3000 by 4000 photo has ratio 1.33. A frame of 800 by 400 has 0.5, which is less,
    // so the height limits and the result is 300 by 400. A frame of 400 by 800 has 2, so the width
    // limits and the result is 400 by about 533.
    const double ratio = photoSize.height / photoSize.width;
    if (height / width < ratio)
        width = height / ratio;
    else
        height = width * ratio;
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return std::nullopt;
    return cg::CGSize{width, height};
}

void CanvasView::updateLayers(pk::PKCanvasView& canvas,
                              const std::optional<ci::CIImage>& backgroundImage,
                              const std::optional<RenderedOverlayHighlight>& drawingHighlight,
                              const std::optional<ci::CIImage>& fixedOverlayImage) {
    // Without a photo there is no size to fit, so nothing is touched; the call made during set-up
    // ends here.
    if (!backgroundImage || canvas.subviews().empty())
        return;
    ui::UIView& container = *canvas.subviews().front();
    auto fitted = fittedSize(*backgroundImage, canvas);
    if (!fitted)
        return;
    // The canvas takes the photo's fitted size when the photo first arrives, and again when
    // layout gives the canvas another size.
    auto photo = imageViewWithTag(container, kCanvasPhotoTag);
    // Refitting only on a changed size leaves the user's zoom and scroll position alone during
    // ordinary updates.
    const cg::CGSize current = canvas.frame().size;
    if (!photo || current.width != fitted->width || current.height != fitted->height)
        fitContent(canvas, *fitted);
    if (!photo) {
        photo = std::make_shared<ui::UIImageView>(ui::UIImage::withCIImage(*backgroundImage));
        photo->tag = kCanvasPhotoTag;
        photo->contentMode = ui::UIViewContentMode::scaleAspectFit;
        container.addSubview(photo);
        container.sendSubviewToBack(*photo);
    }
    photo->setFrame(canvas.frame());
    const cg::CGRect frame(canvas.frame().minX(), canvas.frame().minY(), fitted->width,
                           fitted->height);
    std::optional<ui::UIImage> fill, border, fixed;
    if (drawingHighlight) {
        fill = ui::UIImage::withCGImage(drawingHighlight->fill);
        border = ui::UIImage::withCGImage(drawingHighlight->border);
    }
    if (fixedOverlayImage)
        fixed = ui::UIImage::withCIImage(*fixedOverlayImage);
    // Each call brings its view to the front, so the order of these three calls is the stacking
    // order: fill, border, then the fixed overlay on top.
    if (auto* fillView = placeOverlay(container, kCanvasHighlightFillTag, fill, frame))
        startPulse(*fillView);
    placeOverlay(container, kCanvasHighlightBorderTag, border, frame);
    placeOverlay(container, kCanvasFixedOverlayTag, fixed, frame);
}

void CanvasView::startPulse(ui::UIImageView& view) {
    // The resting opacity is what shows whenever no animation runs. The key check keeps repeated
    // updates from starting the pulse over from its beginning.
    view.layer().opacity = kHighlightPulseLowOpacity;
    if (view.layer().animationForKey(kHighlightPulseKey))
        return;
    view.layer().addAnimation(highlightPulseLayerAnimation(), kHighlightPulseKey);
}

void CanvasView::restartPulse(pk::PKCanvasView& canvas) {
    if (canvas.subviews().empty())
        return;
    if (auto fill = imageViewWithTag(*canvas.subviews().front(), kCanvasHighlightFillTag)) {
        // The old entry has to go first, because startPulse adds nothing while the key is still
        // present.
        fill->layer().removeAnimationForKey(kHighlightPulseKey);
        startPulse(*fill);
    }
}

ui::AnyView CanvasView::body() const {
    // The closures below capture these local copies and not the view struct, so they do not depend
    // on how long it lives.
    auto canvas = canvasView;
    auto setUpTool = tool;
    auto setUpDelegate = delegate;
    auto tap = onTap;
    auto coordinatorObject = coordinator.get();
    auto currentTool = tool;
    auto background = backgroundImage;
    auto highlight = drawingHighlight;
    auto fixed = fixedOverlayImage;
    return ui::Representable<pk::PKCanvasView>(
        "CanvasView",
        [canvas, setUpTool, setUpDelegate, tap, coordinatorObject] {
            setUp(*canvas, setUpTool, setUpDelegate, tap, *coordinatorObject);
            updateLayers(*canvas, std::nullopt, std::nullopt, std::nullopt);
            return canvas;
        },
        [currentTool, background, highlight, fixed](pk::PKCanvasView& c) {
            c.tool = currentTool;
            updateLayers(c, background, highlight, fixed);
        });
}

} // namespace vx
