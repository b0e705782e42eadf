/*
 * Draws the small shared views from their fields and the palette. The back and close buttons share
 * one helper and differ just in symbol, point size, colour, label key and action. The progress bar
 * derives two numbers from one field, a clamped fraction for the fill and an unclamped percentage
 * for accessibility, so the two disagree on purpose once progress leaves 0 to 1.
 */
#include "app/design/design_views.h"

#include "app/design/button_styles.h"
#include "app/design/palette.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vx {

namespace {

// `labelKey` is a localisation key, not literal text. The circle fills the fixed frame, so both
// buttons are equally large whatever `pointSize` is.
ui::AnyView roundIconButton(const char* symbol, double pointSize, const ui::Color& color,
                            const char* labelKey, std::function<void()> action) {
    auto label = ui::Image::system(symbol)
                     .font(ui::Font::system(pointSize, ui::FontWeight::bold))
                     .foregroundStyle(color)
                     .frame(44, 44)
                     .background(ui::Circle().fill(colors::vxControlFill()));
    return ui::Button(label, std::move(action))
        .buttonStyle(VXPressableStyle(kPressedScale))
        .accessibilityLabel(ui::Text(labelKey));
}

} // namespace

ui::AnyView VXIconTile::body() const {
    // Symbol and corner radius grow with the tile: a size of 34 gives a 15.3-point symbol and a
    // radius of 10.2.
    return ui::Image::system(systemName)
        .font(ui::Font::system(0.45 * size, ui::FontWeight::semibold))
        .foregroundStyle(colors::vxAccent())
        .frame(size, size)
        .background(ui::RoundedRectangle(0.3 * size, ui::RoundedCornerStyle::continuous)
                        .fill(colors::vxSurfaceRaised())
                        .shadow(colors::vxShadow(), 1, 0, 1))
        .accessibilityHidden(true);
}

ui::AnyView VXStars::body() const {
    std::vector<ui::AnyView> stars;
    for (int i = 0; i < 5; ++i)
        stars.push_back(ui::Image::system("star.fill").font(ui::Font::system(size)));
    return ui::HStack(std::move(stars), ui::VerticalAlignment::center, 2)
        .foregroundStyle(colors::vxAccent());
}

ui::AnyView VXBackButton::body() const {
    return roundIconButton("chevron.left", 17, colors::vxTextPrimary(), "back", action);
}

ui::AnyView VXCloseButton::body() const {
    return roundIconButton("xmark", 15, colors::vxTextSecondary(), "close", action);
}

// The finite test must come first, because `std::clamp` would hand NaN straight back. It also
// means that positive infinity shows an empty bar, not a full one.
double VXProgressBar::filledFraction(double progress) {
    return std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
}

// Truncates towards zero instead of rounding, so 0.999 reads as 99 and 100 is not announced early.
std::int64_t VXProgressBar::percentage(double progress) {
    if (!std::isfinite(progress))
        return 0;
    // Converting a double outside the integer range is undefined, so hold it at the limits.
    const double percent = std::trunc(progress * 100);
    // This limit is exact as a double, while the largest 64-bit integer is not. A finite progress
    // such as 1e307 overflows to infinity when multiplied by 100 and is caught here too.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (percent >= limit)
        return std::numeric_limits<std::int64_t>::max();
    // Strictly less, because -2^63 itself is a valid integer and converts exactly.
    if (percent < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(percent);
}

ui::AnyView VXProgressBar::body() const {
    const double fraction = filledFraction(progress);
    // The fill is a share of the width actually offered, known only inside the reader: 0.25 of 200
    // points gives 50.
    auto bar = ui::GeometryReader([fraction](const ui::GeometryProxy& proxy) {
        auto capsule = ui::Capsule(ui::RoundedCornerStyle::continuous);
        return ui::ZStack(
            {
                capsule.fill(colors::vxTrack()),
                capsule.fill(colors::vxAccent())
                    .frame(fraction * proxy.size.width, proxy.size.height),
            },
            ui::Alignment::leading());
    });
    // A reader takes all the space it is offered, so the height is fixed here and the width left
    // open. The animation follows the clamped fraction, so going from 1.2 to 1.5 moves nothing.
    return bar.frame(std::nullopt, 4)
        .animation(ui::Animation::easeInOut(0.35), fraction)
        .accessibilityElement(ui::AccessibilityChildBehavior::ignore)
        .accessibilityLabel(ui::Text("onb_progress_label"))
        .accessibilityValue(ui::Text("%lld%%", {ui::FormatArgument(percentage(progress))}));
}

ui::AnyView VXWordmark::body() const {
    // Filling may overflow the square, and the clip cuts that off. Hiding the icon leaves the
    // combined element just the name to read.
    auto icon =
        ui::Image::named("icon")
            .resizable()
            .scaledToFill()
            .frame(iconSize, iconSize)
            .clipShape(ui::RoundedRectangle(0.26 * iconSize, ui::RoundedCornerStyle::continuous))
            .accessibilityHidden(true);
    auto name = ui::Text::verbatim("Vestrix")
                    .font(ui::Font::system(fontSize, ui::FontWeight::heavy))
                    .tracking(-0.4)
                    .foregroundStyle(colors::vxTextPrimary());
    return ui::HStack({icon, name}, ui::VerticalAlignment::center, 10)
        .accessibilityElement(ui::AccessibilityChildBehavior::combine);
}

} // namespace vx
