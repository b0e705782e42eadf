// Plain geometric values the views are described with: points, sizes, edges, insets, alignments
// and unit points. There is no layout engine behind them; hosts read them as attributes.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

/// A point in points, origin at the top left, y downwards.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

/// A width and a height in points.
struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

/// One edge of a rectangle.
enum class Edge : std::uint8_t { top = 1, leading = 2, bottom = 4, trailing = 8 };

/// A set of edges.
class Edges {
public:
    constexpr Edges() = default;
    constexpr Edges(Edge edge) : bits_(static_cast<std::uint8_t>(edge)) {}
    /// All four edges.
    static constexpr Edges all() { return Edges(15); }
    /// Leading and trailing.
    static constexpr Edges horizontal() { return Edges(2 | 8); }
    /// Top and bottom.
    static constexpr Edges vertical() { return Edges(1 | 4); }
    /// No edge.
    static constexpr Edges none() { return Edges(0); }

    constexpr Edges operator|(Edges other) const { return Edges(bits_ | other.bits_); }
    /// True when `edge` is in the set.
    constexpr bool contains(Edge edge) const {
        return (bits_ & static_cast<std::uint8_t>(edge)) != 0;
    }
    constexpr bool operator==(const Edges&) const = default;
    /// "all", "horizontal", or the edges joined by "," ("top,leading").
    std::string describe() const;

private:
    explicit constexpr Edges(int bits) : bits_(static_cast<std::uint8_t>(bits)) {}
    std::uint8_t bits_ = 0;
};

constexpr Edges operator|(Edge a, Edge b) {
    return Edges(a) | Edges(b);
}

/// Insets per edge, in points.
struct EdgeInsets {
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;
    bool operator==(const EdgeInsets&) const = default;
};

/// Horizontal placement of children in a vertical stack or a frame.
enum class HorizontalAlignment { leading, center, trailing };
/// Vertical placement of children in a horizontal stack or a frame.
enum class VerticalAlignment { top, center, bottom, firstTextBaseline, lastTextBaseline };

/// A two-dimensional alignment.
struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;
    bool operator==(const Alignment&) const = default;

    static constexpr Alignment center() { return {}; }
    static constexpr Alignment leading() {
        return {HorizontalAlignment::leading, VerticalAlignment::center};
    }
    static constexpr Alignment trailing() {
        return {HorizontalAlignment::trailing, VerticalAlignment::center};
    }
    static constexpr Alignment top() {
        return {HorizontalAlignment::center, VerticalAlignment::top};
    }
    static constexpr Alignment bottom() {
        return {HorizontalAlignment::center, VerticalAlignment::bottom};
    }
    static constexpr Alignment topLeading() {
        return {HorizontalAlignment::leading, VerticalAlignment::top};
    }
    static constexpr Alignment topTrailing() {
        return {HorizontalAlignment::trailing, VerticalAlignment::top};
    }
    static constexpr Alignment bottomLeading() {
        return {HorizontalAlignment::leading, VerticalAlignment::bottom};
    }
    static constexpr Alignment bottomTrailing() {
        return {HorizontalAlignment::trailing, VerticalAlignment::bottom};
    }
    /// "center", "topLeading", ...
    std::string describe() const;
};

/// A point in a unit square (0, 0 top leading; 1, 1 bottom trailing): anchors and gradient ends.
struct UnitPoint {
    double x = 0.5;
    double y = 0.5;
    bool operator==(const UnitPoint&) const = default;

    static constexpr UnitPoint center() { return {0.5, 0.5}; }
    static constexpr UnitPoint top() { return {0.5, 0}; }
    static constexpr UnitPoint bottom() { return {0.5, 1}; }
    static constexpr UnitPoint leading() { return {0, 0.5}; }
    static constexpr UnitPoint trailing() { return {1, 0.5}; }
    static constexpr UnitPoint topLeading() { return {0, 0}; }
    static constexpr UnitPoint topTrailing() { return {1, 0}; }
    static constexpr UnitPoint bottomLeading() { return {0, 1}; }
    static constexpr UnitPoint bottomTrailing() { return {1, 1}; }
    /// "center", "top", ... or "(x, y)".
    std::string describe() const;
};

/// Scroll and layout axes.
enum class Axis : std::uint8_t { horizontal = 1, vertical = 2 };

/// A set of axes.
class Axes {
public:
    constexpr Axes(Axis axis) : bits_(static_cast<std::uint8_t>(axis)) {}
    /// Both axes.
    static constexpr Axes both() { return Axes(3); }
    constexpr bool contains(Axis axis) const {
        return (bits_ & static_cast<std::uint8_t>(axis)) != 0;
    }
    constexpr bool operator==(const Axes&) const = default;
    /// "vertical", "horizontal" or "both".
    std::string describe() const;

private:
    explicit constexpr Axes(int bits) : bits_(static_cast<std::uint8_t>(bits)) {}
    std::uint8_t bits_;
};

/// The shortest decimal text of `value` ("16", "0.97", "-0.4", "inf").
std::string formatNumber(double value);

} // namespace ui
