// Drawings as the canvas keeps them: strokes of timed points in the canvas's content coordinates
// (points, origin top-left, y down, unzoomed), each drawn with an ink of a kind and a colour, and
// the rendering of a region of a drawing into a bitmap at a scale.
//
//     pk::PKDrawing drawing;
//     drawing.strokes.push_back(pk::PKStroke::along(
//         pk::PKInk(pk::PKInk::InkType::pen, ui::UIColor::systemRed()), {{10, 10}, {90, 40}}, 30));
//     std::optional<cg::CGImage> bitmap = drawing.image({0, 0, 100, 50}, 2.0);  // 200 × 100 px
//
// Strokes render antialiased with round caps and joins, as wide as their points' sizes; one
// stroke covers each pixel once (its own overlaps do not darken), and strokes lie over one
// another in order.
//
// THREAD-SAFETY: plain values; copy and render them on any thread.
#pragma once

#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/cg_image.h"
#include "platform/ui/color.h"

#include <optional>
#include <vector>

namespace pk {

/// One sampled point of a stroke.
struct PKStrokePoint {
    /// Where, in content coordinates.
    cg::CGPoint location;
    /// Seconds since the stroke began.
    double timeOffset = 0;
    /// The nib's size in points; the stroke is `size.width` wide here.
    cg::CGSize size{1, 1};
    /// How hard it was pressed (1 for a finger).
    double force = 1;
    /// The ink's opacity at this point, 0 to 1.
    double opacity = 1;
    bool operator==(const PKStrokePoint&) const = default;
};

/// The points of a stroke, in the order drawn.
struct PKStrokePath {
    std::vector<PKStrokePoint> points;
    /// When the stroke began, seconds on the input's clock.
    double creationTime = 0;
    bool operator==(const PKStrokePath&) const = default;
};

/// How a stroke is inked.
struct PKInk {
    /// The kinds of ink.
    enum class InkType { pen, pencil, marker };
    PKInk() = default;
    PKInk(InkType inkType, ui::UIColor color) : inkType(inkType), color(std::move(color)) {}
    InkType inkType = InkType::pen;
    /// Resolved in the light style, as the canvas forces it.
    ui::UIColor color;
};

/// One stroke: its ink and its path.
struct PKStroke {
    PKInk ink;
    PKStrokePath path;
    /// A stroke through `locations`, every point `width` wide, a hundredth of a second apart.
    static PKStroke along(PKInk ink, const std::vector<cg::CGPoint>& locations, double width);
    /// The area the stroke covers, its width included; null for a stroke without points.
    cg::CGRect renderBounds() const;
};

/// A drawing: strokes, first drawn first.
struct PKDrawing {
    std::vector<PKStroke> strokes;

    /// The union of the strokes' covered areas; null (zero width) for an empty drawing.
    cg::CGRect bounds() const;
    /// The part `rect` of the drawing (content coordinates) rendered at `scale` pixels per point:
    /// an 8-bit RGBA bitmap, premultiplied, sRGB, top row first, of round(rect width × scale) ×
    /// round(rect height × scale) pixels, transparent where nothing is drawn. Nothing when that
    /// size is zero, not finite, or too large to allocate (more than 2^28 pixels).
    std::optional<cg::CGImage> image(cg::CGRect rect, double scale) const;
};

/// The premultiplied RGBA bytes of `drawing` over `rect` at `scale` into `pixels` (width ×
/// height × 4 bytes, top row first), laid over what they hold. For hosts and benchmarks that
/// keep their own buffer; `image` is the usual entry.
void renderDrawing(const PKDrawing& drawing, cg::CGRect rect, double scale, std::uint8_t* pixels,
                   std::size_t width, std::size_t height);

} // namespace pk
