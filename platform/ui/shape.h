// Shapes: rectangles, rounded rectangles (also with uneven corners), capsules, circles, ellipses
// and paths, as values that views fill or stroke and modifiers clip to.
#pragma once

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

#include <string>
#include <vector>

namespace ui {

class AnyView;

/// How corners are rounded.
enum class RoundedCornerStyle { circular, continuous };

/// Radii of the four corners of an uneven rounded rectangle.
struct RectangleCornerRadii {
    double topLeading = 0;
    double bottomLeading = 0;
    double bottomTrailing = 0;
    double topTrailing = 0;
    bool operator==(const RectangleCornerRadii&) const = default;
};

/// One element of a path.
struct PathElement {
    enum class Kind { move, line, quadCurve, curve, close };
    Kind kind = Kind::move;
    Point to;
    Point control1;
    Point control2;
    bool operator==(const PathElement&) const = default;
};

/// How the ends of stroked lines are drawn.
enum class LineCap { butt, round, square };
/// How stroked lines meet at corners.
enum class LineJoin { miter, round, bevel };

/// How a stroke is drawn.
struct StrokeStyle {
    double lineWidth = 1;
    std::vector<double> dash;
    double dashPhase = 0;
    LineCap lineCap = LineCap::butt;
    LineJoin lineJoin = LineJoin::miter;
    double miterLimit = 10;
    bool operator==(const StrokeStyle&) const = default;
    std::string describe() const;
};

/// A shape value.
class Shape {
public:
    enum class Kind {
        rectangle,
        roundedRectangle,
        unevenRoundedRectangle,
        capsule,
        circle,
        ellipse,
        path
    };

    Kind kind() const { return kind_; }
    double cornerRadius() const { return cornerRadius_; }
    const RectangleCornerRadii& radii() const { return radii_; }
    RoundedCornerStyle cornerStyle() const { return style_; }
    const std::vector<PathElement>& elements() const { return elements_; }

    /// The shape filled with `style` (the foreground style when none is given).
    AnyView fill(ShapeStyle style) const;
    AnyView fill() const;
    /// The shape's outline drawn with `style`.
    AnyView stroke(ShapeStyle style, StrokeStyle stroke) const;
    AnyView stroke(ShapeStyle style, double lineWidth = 1) const;

    bool operator==(const Shape&) const = default;
    /// "roundedRectangle(20, continuous)", "capsule", "path(4 elements)".
    std::string describe() const;

    friend Shape Rectangle();
    friend Shape RoundedRectangle(double, RoundedCornerStyle);
    friend Shape UnevenRoundedRectangle(RectangleCornerRadii, RoundedCornerStyle);
    friend Shape Capsule(RoundedCornerStyle);
    friend Shape Circle();
    friend Shape Ellipse();
    friend class Path;

private:
    Kind kind_ = Kind::rectangle;
    double cornerRadius_ = 0;
    RectangleCornerRadii radii_;
    RoundedCornerStyle style_ = RoundedCornerStyle::circular;
    std::vector<PathElement> elements_;
};

Shape Rectangle();
Shape RoundedRectangle(double cornerRadius,
                       RoundedCornerStyle style = RoundedCornerStyle::circular);
Shape UnevenRoundedRectangle(RectangleCornerRadii radii,
                             RoundedCornerStyle style = RoundedCornerStyle::circular);
Shape Capsule(RoundedCornerStyle style = RoundedCornerStyle::circular);
Shape Circle();
Shape Ellipse();

/// Builds a path shape element by element.
class Path {
public:
    Path& move(Point to);
    Path& addLine(Point to);
    Path& addQuadCurve(Point to, Point control);
    Path& addCurve(Point to, Point control1, Point control2);
    Path& closeSubpath();
    /// The path as a shape.
    Shape shape() const;
    operator Shape() const { return shape(); }

private:
    std::vector<PathElement> elements_;
};

} // namespace ui
