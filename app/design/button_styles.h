// The design system's button and group-box styles. The button styles read the enabled flag from
// the environment and the pressed state from the platform; every press scales the control about
// its centre with a 0.12 s ease-out, and releasing scales it back the same way.
//
//     ui::Button(ui::Text::verbatim(title), action).buttonStyle(vx::VXPrimaryButtonStyle{})
//     ui::AnyView(root).groupBoxStyle(vx::VXCardGroupBoxStyle{})
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/ui.h"

namespace vx {

/// The filled accent pill: bold body text, at least 56 high, as wide as offered; `vxAccentFill`
/// with a `vxOnAccent` label when enabled, `vxTrack` with a `vxTextTertiary` label when not.
struct VXPrimaryButtonStyle final : ui::ButtonStyle {
    ui::AnyView makeBody(const ui::ButtonStyleConfiguration& configuration) const override;
};

/// The quiet pill: semibold subheadline text, at least 44 high, on `vxControlFill`; a disabled
/// button shows a `vxTextTertiary` label at opacity 0.6.
struct VXSecondaryButtonStyle final : ui::ButtonStyle {
    ui::AnyView makeBody(const ui::ButtonStyleConfiguration& configuration) const override;
};

/// The scale of a pressed control, the same everywhere in the app.
inline constexpr double kPressedScale = 0.97;

/// Press feedback for custom-drawn buttons: the label as given, scaled to `pressedScale` while
/// pressed.
struct VXPressableStyle final : ui::ButtonStyle {
    explicit VXPressableStyle(double pressedScale) : pressedScale(pressedScale) {}
    /// The label's scale while it is pressed (`kPressedScale` everywhere in the app).
    double pressedScale;
    ui::AnyView makeBody(const ui::ButtonStyleConfiguration& configuration) const override;
};

/// Group boxes as cards: the label in the headline style over the content, padded 16, as wide
/// as offered, on a `vxSurface` rounded rectangle of radius 20 with the palette's shadow.
struct VXCardGroupBoxStyle final : ui::GroupBoxStyle {
    ui::AnyView makeBody(const ui::GroupBoxStyleConfiguration& configuration) const override;
};

} // namespace vx
