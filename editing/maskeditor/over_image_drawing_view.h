// The mask editor screen: the photo on the drawing canvas with the tool bar and the continue
// button below, the candidate overlay after a tap, the moving overlay while a segment is
// lifted, and the progress cover while the model works. It draws one state snapshot and sends
// every control to the action it is given; the model publishes the state and does the work.
//
//     auto screen = vx::OverImageDrawingView::bound(model, /*showStages*/ true,
//                                                   std::make_shared<pk::PKCanvasView>());
//
// THREAD-SAFETY: main thread only; the tasks it starts (the load, each tap) run there.
#pragma once

#include "editing/maskeditor/canvas_view.h"
#include "editing/maskeditor/over_image_drawing_view_model.h"
#include "editing/maskeditor/over_image_drawing_view_state.h"
#include "platform/concurrency/task.h"
#include "platform/ui/drawing/pk_canvas_view.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>

namespace vx {

/// The mask editor's screen.
struct OverImageDrawingView : ui::View<OverImageDrawingView> {
    /// A screen whose canvas is `canvas` (kept from its first showing on).
    explicit OverImageDrawingView(std::shared_ptr<pk::PKCanvasView> canvas)
        : canvasView(std::move(canvas)) {}

    OverImageDrawingViewState state;
    /// Whether the stage indicator heads the screen (the flow's own editor step).
    bool showStages = true;
    std::function<void(OverImageDrawingViewState::DrawingTool)> changeDrawingTool;
    std::function<void()> undo;
    std::function<void()> save;
    std::function<concurrency::Task<void>()> load;
    std::function<concurrency::Task<void>(cg::CGPoint)> handleTap;
    std::weak_ptr<pk::PKCanvasViewDelegate> drawingDelegate;
    std::function<void(int)> changeSelection;
    std::function<void()> deleteSelection;
    std::function<void()> moveSelection;
    std::function<void()> closeSelection;
    std::function<void(double, double)> confirmMove;
    std::function<void()> cancelMove;
    /// The screen's one canvas, kept for its lifetime (the first one given wins).
    ui::State<std::shared_ptr<pk::PKCanvasView>> canvasView;

    /// The screen over `model`'s current state with every action bound to the model's operation
    /// of its name (`save` to `finish`, `handleTap` to `tap`), and `canvas` as its canvas.
    static OverImageDrawingView bound(const std::shared_ptr<OverImageDrawingViewModel>& model,
                                      bool showStages, std::shared_ptr<pk::PKCanvasView> canvas);

    ui::AnyView body() const;
};

} // namespace vx
