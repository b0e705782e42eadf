/*
 * Defines the app's colours, each built on first use and returned as a reference to a
 * function-local static, so callers share one object and do not depend on initialisation order
 * between source files. A light and dark pair is resolved when the colour is used, not when it is
 * built, which is why a cached colour still follows a change of style. Background and primary text
 * also exist as platform colours, and their view colours are built from those, so each value is
 * written once.
 */
#include "app/design/palette.h"

namespace vx {

namespace {

// Channels run from 0 to 255, but alpha is a fraction from 0 to 1.
ui::RGBA rgb(int red, int green, int blue, double alpha = 1) {
    return ui::RGBA::bytes(red, green, blue, alpha);
}

// The provider only compares the style: light and unspecified both give the light value.
ui::UIColor dynamicPlatformColor(ui::RGBA light, ui::RGBA dark) {
    // Captures both values by copy, because the provider runs after this function has returned.
    return ui::UIColor::dynamicProvider([light, dark](const ui::TraitCollection& traits) {
        return traits.userInterfaceStyle == ui::UserInterfaceStyle::dark ? dark : light;
    });
}

ui::Color dynamicColor(const char* name, ui::RGBA light, ui::RGBA dark) {
    return ui::Color(dynamicPlatformColor(light, dark), name);
}

// For colours that must stay the same in both styles.
ui::Color fixedColor(const char* name, ui::RGBA value) {
    return ui::Color(ui::UIColor(value), name);
}

} // namespace

namespace uicolor {

const ui::UIColor& vxBackground() {
    static const ui::UIColor color = dynamicPlatformColor(rgb(244, 244, 246), rgb(10, 10, 12));
    return color;
}

const ui::UIColor& vxTextPrimary() {
    static const ui::UIColor color = dynamicPlatformColor(rgb(17, 17, 20), rgb(245, 245, 247));
    return color;
}

} // namespace uicolor

namespace colors {

// Reuses the platform colour that the navigation bar is given, so bar and screen cannot drift
// apart.
const ui::Color& vxBackground() {
    static const ui::Color color(uicolor::vxBackground(), "vxBackground");
    return color;
}

const ui::Color& vxSurface() {
    static const ui::Color color = dynamicColor("vxSurface", rgb(255, 255, 255), rgb(23, 23, 27));
    return color;
}

const ui::Color& vxSurfaceRaised() {
    static const ui::Color color =
        dynamicColor("vxSurfaceRaised", rgb(255, 255, 255), rgb(31, 31, 36));
    return color;
}

const ui::Color& vxControlFill() {
    static const ui::Color color =
        dynamicColor("vxControlFill", rgb(230, 230, 235), rgb(28, 28, 33));
    return color;
}

const ui::Color& vxTrack() {
    static const ui::Color color = dynamicColor("vxTrack", rgb(224, 224, 229), rgb(38, 38, 44));
    return color;
}

const ui::Color& vxSeparator() {
    static const ui::Color color = dynamicColor("vxSeparator", rgb(217, 217, 222), rgb(44, 44, 51));
    return color;
}

const ui::Color& vxMuted() {
    static const ui::Color color = dynamicColor("vxMuted", rgb(194, 194, 200), rgb(74, 74, 82));
    return color;
}

const ui::Color& vxTextPrimary() {
    static const ui::Color color(uicolor::vxTextPrimary(), "vxTextPrimary");
    return color;
}

const ui::Color& vxTextBody() {
    static const ui::Color color = dynamicColor("vxTextBody", rgb(44, 44, 48), rgb(209, 209, 214));
    return color;
}

const ui::Color& vxTextSecondary() {
    static const ui::Color color =
        dynamicColor("vxTextSecondary", rgb(95, 95, 102), rgb(161, 161, 170));
    return color;
}

const ui::Color& vxTextTertiary() {
    static const ui::Color color =
        dynamicColor("vxTextTertiary", rgb(107, 107, 114), rgb(142, 142, 147));
    return color;
}

const ui::Color& vxAccent() {
    static const ui::Color color = dynamicColor("vxAccent", rgb(168, 138, 30), rgb(255, 212, 59));
    return color;
}

// Darker than `vxAccent` in the light style, equal to it in the dark one.
const ui::Color& vxAccentText() {
    static const ui::Color color =
        dynamicColor("vxAccentText", rgb(122, 99, 22), rgb(255, 212, 59));
    return color;
}

// Has the same value as the dark `vxAccent`, but is written separately, so a change to one must be
// repeated in the other if they are to match.
const ui::Color& vxAccentFill() {
    static const ui::Color color = fixedColor("vxAccentFill", rgb(255, 212, 59));
    return color;
}

// Fixed because the fill beneath it is fixed: a label that followed the style, like
// `vxTextPrimary`, would turn near-white on gold in the dark style.
const ui::Color& vxOnAccent() {
    static const ui::Color color = fixedColor("vxOnAccent", rgb(17, 17, 20));
    return color;
}

// Alpha 0 in the dark style makes the shadow vanish, so views can apply it without checking the
// style.
const ui::Color& vxShadow() {
    static const ui::Color color = dynamicColor("vxShadow", rgb(17, 17, 20, 0.08), rgb(0, 0, 0, 0));
    return color;
}

} // namespace colors

// Adds no padding. The background takes the size of `view`, so any inset has to be applied before
// this call.
ui::AnyView vxCardBackground(const ui::AnyView& view, double cornerRadius) {
    return view.background(ui::RoundedRectangle(cornerRadius, ui::RoundedCornerStyle::continuous)
                               .fill(colors::vxSurface())
                               .shadow(colors::vxShadow(), 1, 0, 1));
}

} // namespace vx
