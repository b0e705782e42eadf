// Fonts as views name them: a text style (body, headline...) or a system font of a size, with a
// weight and a design.
#pragma once

#include <optional>
#include <string>

namespace ui {

/// The platform's text styles.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    subheadline,
    body,
    callout,
    footnote,
    caption,
    caption2
};

/// Font weights.
enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

/// Font designs.
enum class FontDesign { standard, rounded, serif, monospaced };

/// A font: a text style or a point size, with an optional weight.
struct Font {
    std::optional<TextStyle> style;
    std::optional<double> size;
    std::optional<FontWeight> weight;
    FontDesign design = FontDesign::standard;

    static Font of(TextStyle style) { return Font{style, {}, {}, FontDesign::standard}; }
    static Font largeTitle() { return of(TextStyle::largeTitle); }
    static Font title() { return of(TextStyle::title); }
    static Font title2() { return of(TextStyle::title2); }
    static Font title3() { return of(TextStyle::title3); }
    static Font headline() { return of(TextStyle::headline); }
    static Font subheadline() { return of(TextStyle::subheadline); }
    static Font body() { return of(TextStyle::body); }
    static Font callout() { return of(TextStyle::callout); }
    static Font footnote() { return of(TextStyle::footnote); }
    static Font caption() { return of(TextStyle::caption); }
    static Font caption2() { return of(TextStyle::caption2); }
    /// The system font at `size` points.
    static Font system(double size, std::optional<FontWeight> weight = {},
                       FontDesign design = FontDesign::standard) {
        return Font{{}, size, weight, design};
    }
    /// The system font of a text style with a weight.
    static Font system(TextStyle style, std::optional<FontWeight> weight) {
        return Font{style, {}, weight, FontDesign::standard};
    }

    /// This font at `w`.
    Font withWeight(FontWeight w) const {
        Font f = *this;
        f.weight = w;
        return f;
    }
    /// This font, bold.
    Font bold() const { return withWeight(FontWeight::bold); }
    /// The point size: `size`, or the default size of the text style (body 17).
    double pointSize() const;
    bool operator==(const Font&) const = default;
    /// "body", "system(20, heavy)", "subheadline.semibold".
    std::string describe() const;
};

/// "body", "headline", ...
std::string describe(TextStyle style);
/// "regular", "semibold", ...
std::string describe(FontWeight weight);

} // namespace ui
