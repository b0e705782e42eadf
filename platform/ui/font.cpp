/*
 * Resolves fonts to point sizes and renders them as text, indexing constant tables by enum value.
 * The tables must keep the order and length of the enums that index them. An explicit size takes
 * precedence over a style, and a font with neither counts as body.
 */
#include "platform/ui/font.h"

#include "platform/ui/geometry.h"

namespace ui {

std::string describe(TextStyle style) {
    static const char* const names[] = {"largeTitle", "title",       "title2",  "title3",
                                        "headline",   "subheadline", "body",    "callout",
                                        "footnote",   "caption",     "caption2"};
    return names[static_cast<int>(style)];
}

std::string describe(FontWeight weight) {
    static const char* const names[] = {"ultraLight", "thin", "light", "regular", "medium",
                                        "semibold",   "bold", "heavy", "black"};
    return names[static_cast<int>(weight)];
}

double Font::pointSize() const {
    if (size)
        return *size;
    // The platform's default sizes of the text styles at the standard content size.
    static const double sizes[] = {34, 28, 22, 20, 17, 15, 17, 16, 13, 12, 11};
    // The style `footnote` is index 8 and gives 13.
    return style ? sizes[static_cast<int>(*style)] : 17;
}

std::string Font::describe() const {
    std::string s;
    if (size)
        s = "system(" + formatNumber(*size) + (weight ? ", " + ui::describe(*weight) : "") + ")";
    else
        s = ui::describe(style.value_or(TextStyle::body)) +
            (weight ? "." + ui::describe(*weight) : "");
    // The standard design adds nothing, so its empty entry is not read. Body, semibold and serif
    // give "body.semibold serif".
    if (design != FontDesign::standard) {
        static const char* const designs[] = {"", "rounded", "serif", "monospaced"};
        s += " " + std::string(designs[static_cast<int>(design)]);
    }
    return s;
}

} // namespace ui
