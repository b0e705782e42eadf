// What the mask editor screen places around and over its canvas: the tool bar (tap, three pen
// widths, eraser), the mapping from the chosen tool to the canvas's tool, the candidate overlay
// that offers the segments found for a tap, and the moving overlay with which a lifted segment
// is dragged and dropped. Each is a view over values and actions the screen hands it; none talks
// to the model.
//
//     vx::DrawingToolBar{state.selectedTool, [model](auto tool) { model->changeDrawingTool(tool);
//     }} canvas->tool = vx::makeCanvasTool(state.selectedTool);
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "editing/maskeditor/over_image_drawing_view_state.h"
#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/ci_image.h"
#include "platform/ui/drawing/pk_tool.h"
#include "platform/ui/ui.h"

#include <functional>
#include <optional>
#include <vector>

namespace vx {

using DrawingTool = OverImageDrawingViewState::DrawingTool;
using ImageSelection = OverImageDrawingViewState::ImageSelection;

/// The pen widths the tool bar offers, in points.
inline constexpr double kDrawToolWidths[] = {7.5, 30, 60};

/// The canvas's tool for `tool`: the lasso for tap; a teal pen 30 points wide for erase; for a
/// pen width w, the highlight colour at 0.55 as a pen, or as a marker past the pen's widths.
pk::PKTool makeCanvasTool(const DrawingTool& tool);

/// One tool button: `makeContentView`'s content padded 16 points; selected (light scheme, on the
/// star colour) when `tool` equals `selectedTool`.
struct ToolSelectionView : ui::View<ToolSelectionView> {
    DrawingTool tool;
    DrawingTool selectedTool;
    std::function<void(DrawingTool)> onSelected;
    std::function<ui::AnyView()> makeContentView;
    /// The plain style (the tap tool) instead of the default one.
    bool plainStyle = false;
    ui::AnyView body() const;
};

/// The button of one pen width: a label-coloured circle `width` × 0.5 points across.
struct DrawToolSelectionView : ui::View<DrawToolSelectionView> {
    double width = 0;
    DrawingTool selectedTool = DrawingTool::tap();
    std::function<void(DrawingTool)> onSelected;
    ui::AnyView body() const;
};

/// The tool bar's row: tap, a divider, and the draw group (three widths and the eraser).
struct DrawingToolBar : ui::View<DrawingToolBar> {
    DrawingTool selectedTool = DrawingTool::tap();
    std::function<void(DrawingTool)> changeDrawingTool;
    ui::AnyView body() const;
};

/// One candidate: its preview fitted into 250 × 250 points, outlined while selected.
struct SelectionButton : ui::View<SelectionButton> {
    ImageSelection selection;
    std::function<void(int)> changeSelection;
    ui::AnyView body() const;
};

/// The candidate overlay: a dimmed area that closes it on a tap, and a card with the candidates
/// in two rows (⌊n/2⌋ above, the rest below), "move", "erase" and a close button.
struct SelectionOverlayView : ui::View<SelectionOverlayView> {
    std::vector<ImageSelection> selections;
    std::function<void(int)> changeSelection;
    std::function<void()> deleteSelection;
    std::function<void()> closeSelection;
    std::function<void()> moveSelection;
    ui::AnyView body() const;
};

/// Where the moving overlay puts things, for an area of W × H points.
struct MovingOverlayLayout {
    /// The photo fitted into the area from its top-left corner.
    cg::CGSize fitted;
    /// Working-copy pixels per point.
    double scale = 1;
    /// The segment's rectangle in points from the area's top-left corner.
    cg::CGRect segment;
    /// The top-left corners of the cancel and confirm buttons.
    cg::CGPoint cancelOrigin;
    cg::CGPoint confirmOrigin;

    static MovingOverlayLayout make(const cg::CGRect& imageExtent, const cg::CGSize& area,
                                    const std::optional<cg::CGRect>& bounds);
};

/// The overlay of a segment being moved: the segment shown over the canvas, a marching dashed
/// border round it, and cancel and confirm buttons at its top corners; dragging moves it all.
struct MovingOverlayView : ui::View<MovingOverlayView> {
    ci::CIImage image;
    std::optional<cg::CGRect> bounds;
    std::function<void()> cancel;
    /// The drag offset in working-copy pixels, x right and y down.
    std::function<void(double, double)> confirm;
    /// The latest drag's translation, in points.
    ui::State<ui::Size> dragOffset{ui::Size{0, 0}};
    ui::State<bool> isAnimatingBorder{false};
    ui::AnyView body() const;
};

} // namespace vx
