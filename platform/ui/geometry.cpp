/*
 * Turns numbers and geometric values into short text. Edge sets, unit points and axis sets are
 * compared with named values first; edge sets and unit points otherwise get text built from their
 * parts. Coordinates go through formatNumber, which also handles infinities and NaN.
 */
#include "platform/ui/geometry.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ui {

// Raises the precision until the text parses back to the same double: 0.97 prints as "1" with one
// digit, which fails, then as "0.97" with two. Seventeen digits identify any finite double, so the
// loop ends on an exact text.
std::string formatNumber(double value) {
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // NaN is unequal to itself, so the round trip below could not succeed for it.
    if (std::isnan(value))
        return "nan";
    char buffer[32];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value)
            break;
    }
    return buffer;
}

std::string Edges::describe() const {
    if (*this == all())
        return "all";
    if (*this == horizontal())
        return "horizontal";
    if (*this == vertical())
        return "vertical";
    if (*this == none())
        return "none";
    // The order is fixed however the set was built: trailing | top gives "top,trailing".
    std::string s;
    auto add = [&](Edge e, const char* name) {
        if (contains(e)) {
            if (!s.empty())
                s += ",";
            s += name;
        }
    };
    add(Edge::top, "top");
    add(Edge::leading, "leading");
    add(Edge::bottom, "bottom");
    add(Edge::trailing, "trailing");
    return s;
}

std::string Alignment::describe() const {
    static const char* const vertical[] = {"top", "", "bottom", "firstTextBaseline",
                                           "lastTextBaseline"};
    static const char* const horizontalAlone[] = {"leading", "center", "trailing"};
    static const char* const horizontalSuffix[] = {"Leading", "", "Trailing"};
    int h = static_cast<int>(this->horizontal);
    int v = static_cast<int>(this->vertical);
    // A centred vertical part adds no word, so the horizontal name stands alone. Otherwise top
    // with leading gives "topLeading", and top with center gives "top".
    if (this->vertical == VerticalAlignment::center)
        return horizontalAlone[h];
    return std::string(vertical[v]) + horizontalSuffix[h];
}

std::string UnitPoint::describe() const {
    struct Named {
        UnitPoint point;
        const char* name;
    };
    static const Named names[] = {{center(), "center"},
                                  {top(), "top"},
                                  {bottom(), "bottom"},
                                  {leading(), "leading"},
                                  {trailing(), "trailing"},
                                  {topLeading(), "topLeading"},
                                  {topTrailing(), "topTrailing"},
                                  {bottomLeading(), "bottomLeading"},
                                  {bottomTrailing(), "bottomTrailing"}};
    // The match is exact, so a point at (0.5, 0.25) falls through to its coordinates.
    for (const auto& n : names)
        if (n.point == *this)
            return n.name;
    return "(" + formatNumber(x) + ", " + formatNumber(y) + ")";
}

std::string Axes::describe() const {
    if (*this == both())
        return "both";
    return contains(Axis::vertical) ? "vertical" : "horizontal";
}

} // namespace ui
