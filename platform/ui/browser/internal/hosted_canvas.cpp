/*
 * Turns the drawing canvas held by a tree node into JSON for the page, and turns the page's
 * pointer, zoom and pan messages into calls on that canvas. Describing the canvas also registers
 * the bitmap of each listed image view with the image route, so the page can fetch it by the
 * identity it is sent. Input runs the other way: find the node, check that it holds a canvas,
 * change the canvas, then mark the node dirty and update the host so that a fresh description
 * carries the change.
 */
#include "platform/ui/browser/internal/hosted_canvas.h"

#include "platform/ui/controls.h"
#include "platform/ui/drawing/pk_canvas_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <variant>

namespace ui::browser {

namespace {

using nlohmann::json;

// Colour channels are scaled from 0–1 to 0–255 and rounded, while alpha keeps three significant
// digits: red 0.5 gives 128, alpha 0.33333 gives 0.333.
std::string cssColor(const RGBA& c) {
    char text[64];
    std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3g)", int(std::lround(c.red * 255)),
                  int(std::lround(c.green * 255)), int(std::lround(c.blue * 255)), c.alpha);
    return text;
}

// Each point is a bare array of x, y, width and opacity, so its reader depends on that order. The
// colour is resolved for the light scheme whatever scheme the screen uses.
json strokeJSON(const pk::PKStroke& stroke) {
    json points = json::array();
    for (const auto& p : stroke.path.points)
        points.push_back(json::array({p.location.x, p.location.y, p.size.width, p.opacity}));
    // Indexed by the ink type's numeric value: the names must keep the order of its enumerators,
    // and a new ink needs an entry here or the lookup runs past the end.
    static const char* const inks[] = {"pen", "pencil", "marker"};
    return {{"ink", inks[static_cast<int>(stroke.ink.inkType)]},
            {"color",
             cssColor(stroke.ink.color.resolvedColor(TraitCollection::of(ColorScheme::light)))},
            {"points", std::move(points)}};
}

const char* timingName(CAMediaTimingFunctionName name) {
    switch (name) {
    case CAMediaTimingFunctionName::linear:
        return "linear";
    case CAMediaTimingFunctionName::easeIn:
        return "ease-in";
    case CAMediaTimingFunctionName::easeOut:
        return "ease-out";
    case CAMediaTimingFunctionName::easeInEaseOut:
        return "ease-in-out";
    case CAMediaTimingFunctionName::defaultTiming:
        // Leaves the switch for the shared return below, which also answers for a value that
        // matches no case.
        break;
    }
    return "ease";
}

} // namespace

// The image views of the canvas's content, back to front: frame, image by content identity
// (through the image route), resting opacity and running opacity animations.
json HostedCanvas::imageViews(const pk::PKCanvasView& canvas) {
    json views = json::array();
    if (!canvas.contentView())
        return views;
    for (const auto& view : canvas.contentView()->subviews()) {
        auto imageView = std::dynamic_pointer_cast<UIImageView>(view);
        // Subviews that are not image views, or that yield no bitmap, are left out, so the list
        // can be shorter than the canvas's subviews.
        if (!imageView || !imageView->image)
            continue;
        auto bitmap = images_.bitmapOf(*imageView->image);
        if (!bitmap)
            continue;
        auto [identity, size] = images_.identify(*bitmap);
        const cg::CGRect f = imageView->frame();
        // Indexed by the content mode's numeric value, so the order must match that enumeration.
        static const char* const fits[] = {"fill", "contain", "cover"};
        json j = {{"tag", imageView->tag},
                  {"frame", json::array({f.minX(), f.minY(), f.width(), f.height()})},
                  {"identity", identity},
                  {"pixelWidth", size.width},
                  {"pixelHeight", size.height},
                  {"fit", fits[static_cast<int>(imageView->contentMode)]},
                  {"opacity", imageView->layer().opacity}};
        json animations = json::array();
        for (const auto& key : imageView->layer().animationKeys()) {
            const CABasicAnimation* a = imageView->layer().animationForKey(key);
            if (!a || a->keyPath != "opacity")
                continue;
            // No end is null: JSON has no infinity.
            json repeat = std::isfinite(a->repeatCount) ? json(a->repeatCount) : json(nullptr);
            animations.push_back({{"key", key},
                                  {"from", a->fromValue},
                                  {"to", a->toValue},
                                  {"duration", a->duration},
                                  {"autoreverses", a->autoreverses},
                                  {"repeat", std::move(repeat)},
                                  {"timing", timingName(a->timingFunction)}});
        }
        j["animations"] = std::move(animations);
        views.push_back(std::move(j));
    }
    return views;
}

// Answers null for a node that holds no drawing canvas. `live` is present only while a stroke is
// in progress.
json HostedCanvas::describeHosted(const Node& node) {
    auto canvas = representedObject<pk::PKCanvasView>(node);
    if (!canvas)
        return nullptr;
    json strokes = json::array();
    for (const auto& stroke : canvas->drawing().strokes)
        strokes.push_back(strokeJSON(stroke));
    // The canvas's frame in the view it is hosted in (it may take less than that view).
    const cg::CGRect frame = canvas->frame();
    json j = {{"strokes", std::move(strokes)},
              {"frame", json::array({frame.minX(), frame.minY(), frame.width(), frame.height()})},
              {"views", imageViews(*canvas)},
              {"zoom", canvas->zoomScale()},
              {"offset", json::array({canvas->contentOffset().x, canvas->contentOffset().y})}};
    if (canvas->strokeInProgress())
        j["live"] = strokeJSON(*canvas->strokeInProgress());
    // What the pointer shows over the canvas: the circle a stroke of the tool covers.
    if (const auto* ink = std::get_if<pk::PKInkingTool>(&canvas->tool))
        j["tool"] = {{"kind", "ink"}, {"width", ink->width}};
    else if (const auto* eraser = std::get_if<pk::PKEraserTool>(&canvas->tool))
        j["tool"] = {{"kind", "eraser"}, {"width", eraser->width}};
    else
        j["tool"] = {{"kind", "lasso"}};
    return {{"canvas", std::move(j)}};
}

// False means the message type is not one of the canvas's and nothing was done. A HostError from
// the handlers passes through to the caller.
bool HostedCanvas::handle(const std::string& type, const json& message) {
    if (type == "canvas")
        input(message);
    else if (type == "canvasZoom" || type == "canvasPan")
        moveView(message, type == "canvasZoom");
    else
        return false;
    return true;
}

// The drawing canvas's pointer input, as the canvas takes it: one pointer at a time, in points
// from its visible top-left corner.
void HostedCanvas::input(const json& message) {
    HeadlessHost& host = *context_.host;
    Node& node = nodeFor(host, message);
    auto canvas = representedObject<pk::PKCanvasView>(node);
    if (!canvas)
        throw HostError("no drawing canvas there");
    std::string phase = string(message, "phase");
    pk::PKPointerEvent event;
    event.location = cg::CGPoint{number(message, "x"), number(message, "y")};
    // The message counts in milliseconds, the event in seconds: 1500 becomes 1.5.
    event.timestamp = number(message, "t") / 1000;
    double force = number(message, "force", 1);
    // A force outside the range above 0 up to 1 counts as full force, so 0 or 3 becomes 1 while
    // 0.4 is kept.
    event.force = force > 0 && force <= 1 ? force : 1;
    event.kind =
        message.value("pencil", false) ? pk::PKPointerKind::pencil : pk::PKPointerKind::touch;
    if (phase == "down") {
        // Only the start of a stroke is refused on a blocked node. Later phases still reach the
        // canvas, so a stroke already begun can be finished or cancelled.
        if (auto reason = host.blockedReason(node); !reason.empty())
            throw HostError("cannot draw: " + reason);
        canvas->pointerDown(event);
    } else if (phase == "move") {
        canvas->pointerMoved(event);
    } else if (phase == "up") {
        canvas->pointerUp(event);
    } else if (phase == "cancel") {
        canvas->pointerCancelled();
    } else {
        throw HostError("unknown pointer phase");
    }
    // The canvas is drawn from the tree's description: a new stroke must be sent.
    host.graph().markDirty(node);
    host.update();
}

// Zooming (about a point) and panning the drawing canvas, as far as the canvas allows: its zoom
// limits, and offsets that keep the zoomed content over the visible `width` × `height`.
void HostedCanvas::moveView(const json& message, bool zoom) {
    HeadlessHost& host = *context_.host;
    Node& node = nodeFor(host, message);
    auto canvas = representedObject<pk::PKCanvasView>(node);
    if (!canvas)
        throw HostError("no drawing canvas there");
    if (auto reason = host.blockedReason(node); !reason.empty())
        throw HostError("cannot move the canvas: " + reason);
    double width = std::max(0.0, number(message, "width"));
    double height = std::max(0.0, number(message, "height"));
    // Read before the zoom changes, because the formula below needs the offset that belongs to the
    // scale `before`.
    cg::CGPoint offset = canvas->contentOffset();
    if (zoom) {
        double before = canvas->zoomScale();
        canvas->setZoomScale(number(message, "scale", before));
        // Read back rather than taken from the message, since the canvas may have limited the
        // requested scale.
        double after = canvas->zoomScale();
        // The content under the pointer stays under it.
        double x = number(message, "x"), y = number(message, "y");
        // `offset + x` is the pointer's place in content zoomed by `before`; rescaling it and
        // taking `x` off again gives the new offset. With offset 100, x 50 and zoom 1 to 2, that
        // is 150 * 2 - 50 = 250, and the same content, now at 300, is still 50 from the edge.
        offset = {(offset.x + x) * after / before - x, (offset.y + y) * after / before - y};
    } else {
        offset = {offset.x + number(message, "dx"), offset.y + number(message, "dy")};
    }
    cg::CGSize content = canvas->contentSize();
    double zoomScale = canvas->zoomScale();
    // A content size that is set is used as it stands, without multiplying by the zoom. Otherwise
    // the content is taken to fill the visible area at zoom 1: 500 wide at zoom 2 gives 1000.
    double contentWidth = content.width > 0 ? content.width : width * zoomScale;
    double contentHeight = content.height > 0 ? content.height : height * zoomScale;
    // Content 800 wide in a 500 wide view allows offsets 0 to 300. The inner maximum pins narrower
    // content to 0 and keeps the upper bound from falling below the lower one, which `std::clamp`
    // requires.
    offset.x = std::clamp(offset.x, 0.0, std::max(0.0, contentWidth - width));
    offset.y = std::clamp(offset.y, 0.0, std::max(0.0, contentHeight - height));
    canvas->setContentOffset(offset);
    host.graph().markDirty(node);
    host.update();
}

} // namespace ui::browser
