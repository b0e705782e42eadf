/*
 * Builds the mask editor's screen from a copy of the model's state and turns its controls into
 * calls on the model. Binding takes that copy and wraps the model's operations as callbacks; the
 * body then reads only the copy, the callbacks and the shared canvas. Control runs from a button
 * or tap through a callback into the model, and a changed state shows once a view is built from
 * it. Strokes take another path, from the canvas to the model as its delegate.
 */
#include "editing/maskeditor/over_image_drawing_view.h"

#include "app/design/button_styles.h"
#include "app/design/buttons.h"
#include "app/design/loading_cover.h"
#include "app/design/palette.h"
#include "editing/maskeditor/editor_tools.h"
#include "editing/widgets/flow_stage_indicator_view.h"
#include "platform/concurrency/task_handle.h"

namespace vx {

OverImageDrawingView
OverImageDrawingView::bound(const std::shared_ptr<OverImageDrawingViewModel>& model,
                            bool showStages, std::shared_ptr<pk::PKCanvasView> canvas) {
    std::weak_ptr<OverImageDrawingViewModel> weak = model;
    // Wraps a model call so that it does nothing once the model is gone; the locked pointer keeps
    // the model alive until the call returns.
    auto with = [weak](auto body) {
        return [weak, body](auto&&... arguments) {
            if (auto m = weak.lock())
                body(*m, arguments...);
        };
    };
    OverImageDrawingView view(std::move(canvas));
    view.state = model->viewState();
    view.showStages = showStages;
    view.changeDrawingTool =
        with([](OverImageDrawingViewModel& m, DrawingTool tool) { m.changeDrawingTool(tool); });
    view.undo = with([](OverImageDrawingViewModel& m) { m.undo(); });
    view.save = with([](OverImageDrawingViewModel& m) { m.finish(); });
    // The load and tap actions must return a task, so they hold the model strongly instead of
    // going through the weak wrapper; the view keeps the model alive while it holds them.
    view.load = [model]() { return model->load(); };
    view.handleTap = [model](cg::CGPoint point) { return model->tap(point); };
    view.drawingDelegate = model;
    view.changeSelection =
        with([](OverImageDrawingViewModel& m, int id) { m.changeSelection(id); });
    view.deleteSelection = with([](OverImageDrawingViewModel& m) { m.deleteSelection(); });
    view.moveSelection = with([](OverImageDrawingViewModel& m) { m.moveSelection(); });
    view.closeSelection = with([](OverImageDrawingViewModel& m) { m.closeSelection(); });
    view.confirmMove =
        with([](OverImageDrawingViewModel& m, double dx, double dy) { m.confirmMove(dx, dy); });
    view.cancelMove = with([](OverImageDrawingViewModel& m) { m.cancelMove(); });
    return view;
}

ui::AnyView OverImageDrawingView::body() const {
    const auto& s = state;
    auto canvas = canvasView.get();
    // The closures here capture copies of the callbacks rather than this view, so they stay valid
    // after the view value is gone.
    auto tapAction = handleTap;
    auto onTap = [tapAction](cg::CGPoint point) {
        if (!tapAction)
            return;
        // Each tap is its own task; the model decides what it does.
        concurrency::spawnOnMain([tapAction, point] { return tapAction(point); });
    };

    ui::AnyView canvasArea = CanvasView{{},
                                        canvas,
                                        drawingDelegate,
                                        s.backgroundImage,
                                        s.drawingHighlight,
                                        s.fixedOverlayImage,
                                        makeCanvasTool(s.selectedTool),
                                        onTap};
    // Attached to the canvas rather than to the whole stack, so the lifted segment is laid out
    // against the canvas's frame.
    if (s.overlayImage)
        canvasArea = canvasArea.overlay(
            MovingOverlayView{{}, *s.overlayImage, s.overlayBounds, cancelMove, confirmMove});
    // The canvas takes the column's free height before the spacers around it, so that the photo
    // is fitted into all of it.
    canvasArea = canvasArea.layoutPriority(1);

    std::vector<ui::AnyView> column;
    if (showStages)
        column.push_back(FlowStageIndicatorView{{}, FlowStageIndicatorView::standardStages(), 2});
    column.push_back(ui::Spacer());
    column.push_back(canvasArea);
    column.push_back(ui::Spacer());
    column.push_back(ui::GroupBox(DrawingToolBar{{}, s.selectedTool, changeDrawingTool}));
    auto saveAction = save;
    // finish() returns at once without a marked area, so the button is disabled until there is
    // one.
    column.push_back(ui::AnyView(ProminentButton(s.continueButtonText, [saveAction] {
                         if (saveAction)
                             saveAction();
                     })).disabled(!s.hasDrawing));

    // Later layers are drawn on top: the candidates cover the column, and the progress cover lies
    // over both.
    std::vector<ui::AnyView> layers{ui::VStack(column)};
    if (s.selections && !s.selections->empty()) {
        auto move = moveSelection;
        // The moving overlay fits the whole photo into the canvas's frame, so the canvas is
        // shown unzoomed and unscrolled first.
        auto resetThenMove = [canvas, move] {
            if (canvas) {
                // The zoom is reset before the offset, because changing the zoom can itself shift
                // the offset. Both come before the move, which brings up the overlay that relies
                // on them.
                canvas->setZoomScale(canvas->minimumZoomScale, false);
                canvas->setContentOffset({0, 0}, false);
            }
            if (move)
                move();
        };
        layers.push_back(SelectionOverlayView{
            {}, *s.selections, changeSelection, deleteSelection, closeSelection, resetThenMove});
    }
    if (s.isLoading)
        layers.push_back(ProgressCoverView{});

    auto undoAction = undo;
    ui::AnyView undoButton = ui::Button(
        ui::HStack({ui::Image::system("arrow.uturn.backward"), ui::Text("undo")}), [undoAction] {
            if (undoAction)
                undoAction();
        });
    auto loadAction = load;
    return ui::AnyView(ui::ZStack(layers))
        .padding(16)
        .groupBoxStyle(VXCardGroupBoxStyle{})
        .background(ui::ShapeStyle(Palette::background()))
        .navigationBarTitleDisplayMode(ui::TitleDisplayMode::inlineTitle)
        .toolbar({ui::ToolbarItem(ui::ToolbarItemPlacement::topBarTrailing, undoButton)})
        .task(
            [loadAction] {
                // The spawned task is handed back to the view, so that it can be cancelled when
                // the screen goes away. load() then leaves the model unloaded and a later showing
                // starts it again, while a finished load makes it return at once.
                return concurrency::spawnOnMain([loadAction]() -> concurrency::Task<void> {
                    if (loadAction)
                        co_await loadAction();
                });
            },
            ui::TaskPriority::userInitiated);
}

} // namespace vx
