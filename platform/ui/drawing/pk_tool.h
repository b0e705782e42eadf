// The tools a canvas applies to pointer input: inking tools that lay strokes (pen, pencil,
// marker, each with its range of widths), the eraser that takes whole strokes away, and the
// lasso, which draws nothing.
//
//     canvas->tool = pk::PKInkingTool(pk::PKInk::InkType::pen,
//                                     ui::UIColor(ui::RGBA::bytes(255, 59, 48, 0.55)), 7.5);
//
// THREAD-SAFETY: plain values.
#pragma once

#include "platform/ui/drawing/pk_drawing.h"

#include <variant>

namespace pk {

/// The widths an ink can be drawn at, in points.
struct PKWidthRange {
    double minimum;
    double maximum;
};

/// A tool that inks strokes of one width and colour.
struct PKInkingTool {
    /// A tool of `inkType` in `color`, `width` points wide, clamped to the ink's valid widths.
    PKInkingTool(PKInk::InkType inkType, ui::UIColor color, double width);
    /// The widths `inkType` accepts: pen 0.5 to 30, pencil 0.5 to 15, marker 2 to 120.
    static PKWidthRange validWidthRange(PKInk::InkType inkType);
    /// The ink's default width: pen 4, pencil 2, marker 15.
    static double defaultWidth(PKInk::InkType inkType);

    PKInk ink;
    double width;
};

/// Erases the strokes that its path touches, whole (a vector eraser).
struct PKEraserTool {
    /// The eraser's width in points.
    double width = 16;
};

/// Selects strokes; lays and removes none.
struct PKLassoTool {};

/// One of the tools a canvas applies.
using PKTool = std::variant<PKInkingTool, PKEraserTool, PKLassoTool>;

} // namespace pk
