/*
 * Builds shape values, describes them as text and wraps them in views. The factory functions start
 * from a default Shape and set the private fields their kind needs, while Path gathers elements in
 * call order and copies them into a Shape. Filling or stroking copies the shape into a FillImpl,
 * so the resulting view doesn't depend on the Shape it came from.
 */
#include "platform/ui/shape.h"

#include "platform/ui/layout.h"
#include "platform/ui/view.h"

namespace ui {

std::string StrokeStyle::describe() const {
    std::string s = "lineWidth: " + formatNumber(lineWidth);
    // The phase is printed just with a dash pattern: a width of 2 with dashes 4 and 2 gives
    // "lineWidth: 2, dash: [4, 2], dashPhase: 0", but without dashes a nonzero phase doesn't show.
    if (!dash.empty()) {
        s += ", dash: [";
        for (std::size_t i = 0; i < dash.size(); ++i)
            s += (i ? ", " : "") + formatNumber(dash[i]);
        s += "], dashPhase: " + formatNumber(dashPhase);
    }
    // Both tables are indexed by enum value and must keep the order of LineCap and LineJoin.
    static const char* const caps[] = {"butt", "round", "square"};
    static const char* const joins[] = {"miter", "round", "bevel"};
    if (lineCap != LineCap::butt)
        s += std::string(", lineCap: ") + caps[static_cast<int>(lineCap)];
    if (lineJoin != LineJoin::miter)
        s += std::string(", lineJoin: ") + joins[static_cast<int>(lineJoin)];
    // 10 is the default set in StrokeStyle; change both together, or the default starts to be
    // printed.
    if (miterLimit != 10)
        s += ", miterLimit: " + formatNumber(miterLimit);
    return s;
}

AnyView Shape::fill(ShapeStyle style) const {
    auto impl = std::make_shared<FillImpl>();
    impl->shape = *this;
    impl->fill = std::move(style);
    return AnyView(std::move(impl));
}

// Leaves the fill member as FillImpl initialises it, which stands for no explicit style.
AnyView Shape::fill() const {
    auto impl = std::make_shared<FillImpl>();
    impl->shape = *this;
    return AnyView(std::move(impl));
}

AnyView Shape::stroke(ShapeStyle style, StrokeStyle stroke) const {
    auto impl = std::make_shared<FillImpl>();
    impl->shape = *this;
    impl->strokeStyle = std::move(style);
    impl->stroke = std::move(stroke);
    return AnyView(std::move(impl));
}

// Passing a StrokeStyle selects the other overload, which does the work; dashes, caps and joins
// keep their defaults.
AnyView Shape::stroke(ShapeStyle style, double lineWidth) const {
    StrokeStyle s;
    s.lineWidth = lineWidth;
    return stroke(std::move(style), s);
}

std::string Shape::describe() const {
    auto style = [this] { return style_ == RoundedCornerStyle::continuous ? ", continuous" : ""; };
    switch (kind_) {
    case Kind::rectangle:
        return "rectangle";
    case Kind::roundedRectangle:
        return "roundedRectangle(" + formatNumber(cornerRadius_) + style() + ")";
    case Kind::unevenRoundedRectangle:
        return "unevenRoundedRectangle(topLeading " + formatNumber(radii_.topLeading) +
               ", bottomLeading " + formatNumber(radii_.bottomLeading) + ", bottomTrailing " +
               formatNumber(radii_.bottomTrailing) + ", topTrailing " +
               formatNumber(radii_.topTrailing) + style() + ")";
    case Kind::capsule:
        return style_ == RoundedCornerStyle::continuous ? "capsule(continuous)" : "capsule";
    case Kind::circle:
        return "circle";
    case Kind::ellipse:
        return "ellipse";
    // Gives the element count, not the points, so different paths can share a description; compare
    // shapes with == instead.
    case Kind::path:
        return "path(" + std::to_string(elements_.size()) + " elements)";
    }
    return "shape";
}

Shape Rectangle() {
    // A default Shape already has the rectangle kind.
    return Shape();
}

Shape RoundedRectangle(double cornerRadius, RoundedCornerStyle style) {
    Shape s;
    s.kind_ = Shape::Kind::roundedRectangle;
    // The radius is stored as given, with no clamping, since a Shape has no size to check it
    // against.
    s.cornerRadius_ = cornerRadius;
    s.style_ = style;
    return s;
}

Shape UnevenRoundedRectangle(RectangleCornerRadii radii, RoundedCornerStyle style) {
    Shape s;
    s.kind_ = Shape::Kind::unevenRoundedRectangle;
    s.radii_ = radii;
    s.style_ = style;
    return s;
}

Shape Capsule(RoundedCornerStyle style) {
    Shape s;
    s.kind_ = Shape::Kind::capsule;
    s.style_ = style;
    return s;
}

Shape Circle() {
    Shape s;
    s.kind_ = Shape::Kind::circle;
    return s;
}

Shape Ellipse() {
    Shape s;
    s.kind_ = Shape::Kind::ellipse;
    return s;
}

Path& Path::move(Point to) {
    elements_.push_back({PathElement::Kind::move, to, {}, {}});
    return *this;
}
Path& Path::addLine(Point to) {
    elements_.push_back({PathElement::Kind::line, to, {}, {}});
    return *this;
}
// The single control point goes into control1; control2 keeps its default value, which matters
// because equality compares every point.
Path& Path::addQuadCurve(Point to, Point control) {
    elements_.push_back({PathElement::Kind::quadCurve, to, control, {}});
    return *this;
}
Path& Path::addCurve(Point to, Point control1, Point control2) {
    elements_.push_back({PathElement::Kind::curve, to, control1, control2});
    return *this;
}
Path& Path::closeSubpath() {
    elements_.push_back({PathElement::Kind::close, {}, {}, {}});
    return *this;
}
Shape Path::shape() const {
    Shape s;
    s.kind_ = Shape::Kind::path;
    // Copies the elements, so the builder can go on growing without changing shapes already made
    // from it.
    s.elements_ = elements_;
    return s;
}

} // namespace ui
