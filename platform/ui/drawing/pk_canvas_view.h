// The drawing canvas: a zoomable, scrollable view that turns pointer input into strokes of its
// drawing with the tool it is given, tells its delegate after every change of the drawing, and
// runs tap recognisers beside the strokes.
//
// Hosts feed it pointer input, one pointer at a time, with positions in points relative to the
// canvas's visible top-left corner (what a browser reports as an element's offset position):
//
//     canvas->pointerDown({{12, 40}, 0.00});
//     canvas->pointerMoved({{30, 44}, 0.02});
//     canvas->pointerUp({{52, 47}, 0.04});     // the stroke joins the drawing; the delegate hears
//     canvas->pointerCancelled();              // (instead of up) the stroke is dropped
//
// The canvas adds its scroll position and divides by its zoom, so strokes are kept in content
// coordinates (unzoomed points, origin at the content's top-left corner) whatever the zoom.
// A press that moves at most 10 points and lasts at most 0.35 seconds is also a tap for the
// recognisers added to the canvas.
//
// THREAD-SAFETY: main thread only, like UIKit. The delegate is called synchronously inside the
// call that changed the drawing (`pointerUp`, a vector eraser's move, `setDrawing`).
#pragma once

#include "platform/ui/drawing/pk_drawing.h"
#include "platform/ui/drawing/pk_tool.h"
#include "platform/ui/drawing/uikit_view.h"

#include <memory>
#include <optional>

namespace pk {

class PKCanvasView;

/// Hears of the canvas's drawing changes.
class PKCanvasViewDelegate {
public:
    virtual ~PKCanvasViewDelegate() = default;
    /// Called after every change of the drawing: a finished stroke, an erased stroke, or a
    /// drawing set through `setDrawing` (an empty one included).
    virtual void canvasViewDrawingDidChange(PKCanvasView& canvasView) = 0;
};

/// Which input draws.
enum class PKCanvasViewDrawingPolicy {
    /// The platform's choice; here any input draws.
    defaultPolicy,
    /// Fingers and pencils draw.
    anyInput,
    /// Only a pencil draws; fingers only tap.
    pencilOnly,
};

/// What touches the canvas.
enum class PKPointerKind { touch, pencil };

/// One pointer sample.
struct PKPointerEvent {
    /// Points from the canvas's visible top-left corner.
    cg::CGPoint location;
    /// Seconds on any steady clock.
    double timestamp = 0;
    /// How hard it is pressed (1 for a finger).
    double force = 1;
    PKPointerKind kind = PKPointerKind::touch;
};

/// The canvas view. Make it with `std::make_shared` (views are shared).
class PKCanvasView final : public ui::UIView {
public:
    /// A canvas with an empty drawing, the default pen, zoom 1 to 1 and its content view as its
    /// first subview.
    PKCanvasView();

    /// The drawing.
    const PKDrawing& drawing() const { return drawing_; }
    /// Replaces the drawing and tells the delegate.
    void setDrawing(PKDrawing drawing);

    /// The tool applied to the next stroke.
    PKTool tool = PKInkingTool(PKInk::InkType::pen, ui::UIColor::black(), 4);
    PKCanvasViewDrawingPolicy drawingPolicy = PKCanvasViewDrawingPolicy::defaultPolicy;
    /// Held weakly, as UIKit holds delegates.
    std::weak_ptr<PKCanvasViewDelegate> delegate;

    // Scrolling and zooming.
    double minimumZoomScale = 1;
    double maximumZoomScale = 1;
    double zoomScale() const { return zoomScale_; }
    /// Sets the zoom, clamped to the minimum and maximum (an animation is not modelled).
    void setZoomScale(double scale, bool animated = false);
    cg::CGPoint contentOffset() const { return contentOffset_; }
    void setContentOffset(cg::CGPoint offset, bool animated = false);
    /// The content's size at the current zoom.
    cg::CGSize contentSize() const;
    /// Sets the content's size at the current zoom.
    void setContentSize(cg::CGSize size);
    /// Origin at the scroll position.
    cg::CGRect bounds() const override;

    /// The view that zooms and scrolls with the drawing (the first subview).
    const std::shared_ptr<ui::UIView>& contentView() const { return contentView_; }

    // Pointer input.
    /// A pointer touches the canvas; a second pointer while one is down is ignored.
    void pointerDown(const PKPointerEvent& event);
    /// The pointer moves.
    void pointerMoved(const PKPointerEvent& event);
    /// The pointer lifts: an inked stroke joins the drawing (the delegate hears), then taps are
    /// recognised.
    void pointerUp(const PKPointerEvent& event);
    /// The system takes the pointer away: the stroke in progress is dropped, nothing changes.
    void pointerCancelled();
    /// The stroke being drawn, for hosts that show it live; nothing between strokes.
    const std::optional<PKStroke>& strokeInProgress() const { return live_; }

private:
    cg::CGPoint toContent(cg::CGPoint visible) const;
    bool draws(const PKPointerEvent& event) const;
    void addSample(const PKPointerEvent& event);
    bool eraseAt(cg::CGPoint contentPoint, double width);
    void notifyDelegate();

    PKDrawing drawing_;
    double zoomScale_ = 1;
    cg::CGPoint contentOffset_;
    cg::CGSize unzoomedContentSize_;
    std::shared_ptr<ui::UIView> contentView_;

    struct Press {
        PKPointerEvent start;
        cg::CGPoint boundsStart;
        double farthest = 0;
        bool drawing = false;
        std::optional<cg::CGPoint> lastErased;
    };
    std::optional<Press> press_;
    std::optional<PKStroke> live_;
};

/// For headless hosts and tests: one finger stroke along `points` (visible coordinates), a
/// hundredth of a second between samples, ending with the pointer lifted at the last point.
void drawStroke(PKCanvasView& canvas, const std::vector<cg::CGPoint>& points);
/// For headless hosts and tests: a finger tap at `point` (visible coordinates).
void tap(PKCanvasView& canvas, cg::CGPoint point);

} // namespace pk
