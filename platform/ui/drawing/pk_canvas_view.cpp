/*
 * Turns one press at a time into changes of the drawing. Pointer down records the press and starts
 * a live stroke or erases; moves add samples or erase along the way; pointer up settles whether
 * the press was also a tap before the stroke joins the drawing. Adding the scroll offset to a
 * visible position gives the bounds point that taps are measured with, and dividing by the zoom as
 * well gives the content point that strokes and erasing use.
 */
#include "platform/ui/drawing/pk_canvas_view.h"

#include <algorithm>
#include <cmath>

namespace pk {

namespace {

constexpr double kTapSlop = 10;
constexpr double kTapDuration = 0.35;

double distance(cg::CGPoint a, cg::CGPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Projects p onto the line and clamps t to the segment's ends: for p (5, 3) and a segment from (0,
// 0) to (10, 0), t is 0.5 and the distance 3. A segment of no length keeps t at 0, which avoids
// dividing by zero.
double distanceToSegment(cg::CGPoint p, cg::CGPoint a, cg::CGPoint b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double lengthSquared = dx * dx + dy * dy;
    double t = 0;
    if (lengthSquared > 0)
        t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared, 0.0, 1.0);
    return distance(p, {a.x + t * dx, a.y + t * dy});
}

bool touches(const PKStroke& stroke, cg::CGPoint p, double eraserRadius) {
    const auto& points = stroke.path.points;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& a = points[i];
        // The last point is paired with itself, so a stroke of a single point can be hit too.
        const auto& b = i + 1 < points.size() ? points[i + 1] : a;
        const double reach = std::max(a.size.width, b.size.width) * 0.5 + eraserRadius;
        if (distanceToSegment(p, a.location, b.location) <= reach)
            return true;
    }
    return false;
}

} // namespace

PKCanvasView::PKCanvasView() : contentView_(std::make_shared<ui::UIView>()) {
    addSubview(contentView_);
}

void PKCanvasView::setDrawing(PKDrawing drawing) {
    drawing_ = std::move(drawing);
    notifyDelegate();
}

void PKCanvasView::setZoomScale(double scale, bool) {
    // A NaN would pass through the clamp and spoil every later conversion that divides by the
    // zoom.
    if (!std::isfinite(scale))
        return;
    // The inner max keeps the clamp's bounds in order: a maximum below the minimum counts as the
    // minimum.
    zoomScale_ = std::clamp(scale, minimumZoomScale, std::max(minimumZoomScale, maximumZoomScale));
}

void PKCanvasView::setContentOffset(cg::CGPoint offset, bool) {
    contentOffset_ = offset;
}

cg::CGSize PKCanvasView::contentSize() const {
    return {unzoomedContentSize_.width * zoomScale_, unzoomedContentSize_.height * zoomScale_};
}

void PKCanvasView::setContentSize(cg::CGSize size) {
    // Stored without the zoom so the size follows later zooming: 200 set at zoom 2 is kept as 100
    // and reads as 300 at zoom 3.
    unzoomedContentSize_ = {size.width / zoomScale_, size.height / zoomScale_};
}

cg::CGRect PKCanvasView::bounds() const {
    return {contentOffset_.x, contentOffset_.y, frame_.width(), frame_.height()};
}

cg::CGPoint PKCanvasView::toContent(cg::CGPoint visible) const {
    return {(visible.x + contentOffset_.x) / zoomScale_,
            (visible.y + contentOffset_.y) / zoomScale_};
}

bool PKCanvasView::draws(const PKPointerEvent& event) const {
    if (drawingPolicy == PKCanvasViewDrawingPolicy::pencilOnly &&
        event.kind != PKPointerKind::pencil)
        return false;
    return !std::holds_alternative<PKLassoTool>(tool);
}

void PKCanvasView::addSample(const PKPointerEvent& event) {
    const auto* inking = std::get_if<PKInkingTool>(&tool);
    // If the tool stops being an inking one in mid-stroke, samples are skipped but the live stroke
    // stays.
    if (!inking || !live_)
        return;
    const double start = live_->path.creationTime;
    live_->path.points.push_back(PKStrokePoint{toContent(event.location),
                                               event.timestamp - start,
                                               {inking->width, inking->width},
                                               event.force,
                                               1});
}

bool PKCanvasView::eraseAt(cg::CGPoint contentPoint, double width) {
    // Samples between the last point and this one, so a fast move erases what it passed over.
    const cg::CGPoint from = press_ && press_->lastErased ? *press_->lastErased : contentPoint;
    if (press_)
        press_->lastErased = contentPoint;
    // The lower bound keeps the division below from being by zero for an eraser of no width.
    const double radius = std::max(0.5, width * 0.5);
    // Steps are at most a radius apart until the cap of 1000: a move of 30 with width 10 has
    // radius 5, so 6 steps and 7 tested positions.
    const int steps = int(std::min(1000.0, std::ceil(distance(from, contentPoint) / radius)));
    const auto before = drawing_.strokes.size();
    auto& strokes = drawing_.strokes;
    for (int i = 0; i <= steps; ++i) {
        const double t = steps == 0 ? 1 : double(i) / steps;
        const cg::CGPoint p{from.x + t * (contentPoint.x - from.x),
                            from.y + t * (contentPoint.y - from.y)};
        strokes.erase(std::remove_if(strokes.begin(), strokes.end(),
                                     [&](const PKStroke& s) { return touches(s, p, radius); }),
                      strokes.end());
    }
    return strokes.size() != before;
}

void PKCanvasView::pointerDown(const PKPointerEvent& event) {
    if (press_)
        return;
    const cg::CGPoint boundsPoint{event.location.x + contentOffset_.x,
                                  event.location.y + contentOffset_.y};
    // Whether the press draws is decided once, here; a press that doesn't draw is still tracked
    // because it may end as a tap.
    press_ = Press{event, boundsPoint, 0, draws(event), std::nullopt};
    live_.reset();
    if (!press_->drawing)
        return;
    if (const auto* inking = std::get_if<PKInkingTool>(&tool)) {
        live_ = PKStroke{inking->ink, PKStrokePath{{}, event.timestamp}};
        addSample(event);
    } else if (const auto* eraser = std::get_if<PKEraserTool>(&tool)) {
        if (eraseAt(toContent(event.location), eraser->width))
            notifyDelegate();
    }
}

void PKCanvasView::pointerMoved(const PKPointerEvent& event) {
    if (!press_)
        return;
    // Keeps the farthest distance, not the latest, so a press that wanders off and returns to its
    // start is no tap.
    press_->farthest = std::max(
        press_->farthest, distance(press_->boundsStart, {event.location.x + contentOffset_.x,
                                                         event.location.y + contentOffset_.y}));
    if (!press_->drawing)
        return;
    if (live_) {
        addSample(event);
    } else if (const auto* eraser = std::get_if<PKEraserTool>(&tool)) {
        if (eraseAt(toContent(event.location), eraser->width))
            notifyDelegate();
    }
}

void PKCanvasView::pointerUp(const PKPointerEvent& event) {
    if (!press_)
        return;
    // Pointer-up usually repeats the last move's position; a repeated sample adds nothing.
    const bool repeats = live_ && !live_->path.points.empty() &&
                         live_->path.points.back().location == toContent(event.location);
    // A new position goes through the move path, so it counts towards the tap distance and becomes
    // the last sample or erasure.
    if (!repeats)
        pointerMoved(event);
    // The press is taken out and cleared before the delegate and recognisers run, so they find the
    // canvas idle and may start another press.
    Press press = *press_;
    press_.reset();
    std::optional<PKStroke> stroke = std::move(live_);
    live_.reset();

    const cg::CGPoint boundsEnd{event.location.x + contentOffset_.x,
                                event.location.y + contentOffset_.y};
    const bool isTap =
        press.farthest <= kTapSlop && event.timestamp - press.start.timestamp <= kTapDuration;
    bool cancelled = false;
    std::vector<std::shared_ptr<ui::UITapGestureRecognizer>> recognised;
    // Recognisers are gathered before the stroke is added because any one with
    // cancelsTouchesInView drops it.
    if (isTap) {
        for (const auto& recognizer : gestureRecognizers()) {
            auto recognizerDelegate = recognizer->delegate.lock();
            // The canvas's own stroke gesture is running whenever the pointer draws.
            if (press.drawing &&
                !(recognizerDelegate && recognizerDelegate->shouldRecognizeSimultaneously()))
                continue;
            recognised.push_back(recognizer);
            cancelled = cancelled || recognizer->cancelsTouchesInView;
        }
    }
    if (stroke && !stroke->path.points.empty() && !cancelled) {
        drawing_.strokes.push_back(std::move(*stroke));
        notifyDelegate();
    }
    // Runs last, so a recogniser's handler sees the drawing with the stroke already in it.
    for (const auto& recognizer : recognised)
        recognizer->recognise(*this, boundsEnd);
}

// Strokes already erased during the press stay erased; the delegate isn't called here.
void PKCanvasView::pointerCancelled() {
    press_.reset();
    live_.reset();
}

void PKCanvasView::notifyDelegate() {
    if (auto listener = delegate.lock())
        listener->canvasViewDrawingDidChange(*this);
}

void drawStroke(PKCanvasView& canvas, const std::vector<cg::CGPoint>& points) {
    if (points.empty())
        return;
    double time = 0;
    canvas.pointerDown({points.front(), time});
    for (std::size_t i = 1; i < points.size(); ++i) {
        time += 0.01;
        canvas.pointerMoved({points[i], time});
    }
    // Lifting at the last point adds no second sample to an inked stroke.
    canvas.pointerUp({points.back(), time});
}

// Lasts 0.05 seconds without moving, well inside the tap limits. With an inking tool that draws
// for touch, it also leaves a one-point stroke unless a recogniser cancels it.
void tap(PKCanvasView& canvas, cg::CGPoint point) {
    canvas.pointerDown({point, 0});
    canvas.pointerUp({point, 0.05});
}

} // namespace pk
