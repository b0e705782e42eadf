// The palette: the named colours every screen draws with. Most have a light and a dark value and
// resolve to the dark one only in the dark style (light and unspecified styles give the light
// value); `vxAccentFill` and `vxOnAccent` are the same in both.
//
// One set of colours with two spellings, so screens of either design vocabulary read naturally:
// `vx::colors::vxBackground()` and `vx::Palette::background()` return the same object.
//
//     vx::colors::vxTextPrimary()  ==  vx::Palette::ink()
//     ui::Text("home_title").foregroundStyle(vx::Palette::ink())
//     vx::vxCardBackground(content, 20)
//
// THREAD-SAFETY: each colour is made once, on first use, whichever thread asks first; afterwards
// it is an immutable shared value read from any thread without locking.
#pragma once

#include "platform/ui/ui.h"

namespace vx {

/// The palette by its `vx…` names.
namespace colors {
/// Screen backgrounds, the navigation bar. Light 244, 244, 246; dark 10, 10, 12.
const ui::Color& vxBackground();
/// Cards. Light 255, 255, 255; dark 23, 23, 27.
const ui::Color& vxSurface();
/// The tile behind icon-tile symbols. Light 255, 255, 255; dark 31, 31, 36.
const ui::Color& vxSurfaceRaised();
/// Round icon buttons, the secondary button. Light 230, 230, 235; dark 28, 28, 33.
const ui::Color& vxControlFill();
/// The disabled primary button, the progress track. Light 224, 224, 229; dark 38, 38, 44.
const ui::Color& vxTrack();
/// Hairline dividers, idle input borders. Light 217, 217, 222; dark 44, 44, 51.
const ui::Color& vxSeparator();
/// Unselected indicators, chevrons. Light 194, 194, 200; dark 74, 74, 82.
const ui::Color& vxMuted();
/// Primary text and icons. Light 17, 17, 20; dark 245, 245, 247.
const ui::Color& vxTextPrimary();
/// Running body copy. Light 44, 44, 48; dark 209, 209, 214.
const ui::Color& vxTextBody();
/// Subtitles, secondary text. Light 95, 95, 102; dark 161, 161, 170.
const ui::Color& vxTextSecondary();
/// Captions, labels of disabled buttons. Light 107, 107, 114; dark 142, 142, 147.
const ui::Color& vxTextTertiary();
/// Accent in graphics. Light 168, 138, 30; dark 255, 212, 59.
const ui::Color& vxAccent();
/// Accent in text. Light 122, 99, 22; dark 255, 212, 59.
const ui::Color& vxAccentText();
/// Filled accent: 255, 212, 59 in both styles.
const ui::Color& vxAccentFill();
/// Labels and marks on `vxAccentFill`: 17, 17, 20 in both styles.
const ui::Color& vxOnAccent();
/// Every drop shadow. Light 17, 17, 20 at alpha 0.08; dark fully transparent black.
const ui::Color& vxShadow();
} // namespace colors

/// The platform-colour form of the two colours the navigation-bar appearance uses; the
/// declarative colours of the same names are made from these very objects.
namespace uicolor {
const ui::UIColor& vxBackground();
const ui::UIColor& vxTextPrimary();
} // namespace uicolor

/// The palette by its design-system names; each returns the `colors::vx…` object.
struct Palette {
    static const ui::Color& background() { return colors::vxBackground(); }
    static const ui::Color& ink() { return colors::vxTextPrimary(); }
    static const ui::Color& inkSecondary() { return colors::vxTextBody(); }
    static const ui::Color& inkMuted() { return colors::vxTextSecondary(); }
    static const ui::Color& inkFaint() { return colors::vxTextTertiary(); }
    static const ui::Color& quiet() { return colors::vxMuted(); }
    static const ui::Color& surface() { return colors::vxSurface(); }
    static const ui::Color& surfaceRaised() { return colors::vxSurfaceRaised(); }
    static const ui::Color& cardShadow() { return colors::vxShadow(); }
    static const ui::Color& tile() { return colors::vxTrack(); }
    static const ui::Color& hairline() { return colors::vxSeparator(); }
    static const ui::Color& accent() { return colors::vxAccent(); }
    static const ui::Color& accentText() { return colors::vxAccentText(); }
    static const ui::Color& star() { return colors::vxAccentFill(); }
    static const ui::Color& onStar() { return colors::vxOnAccent(); }
    static const ui::Color& controlFill() { return colors::vxControlFill(); }
};

/// `view` on a card: behind it, centred, a continuous rounded rectangle of `cornerRadius` filled
/// with `vxSurface`, with a `vxShadow` shadow of radius 1 offset 1 downwards. The view itself is
/// neither padded nor clipped.
ui::AnyView vxCardBackground(const ui::AnyView& view, double cornerRadius);

} // namespace vx
