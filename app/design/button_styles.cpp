/*
 * Turns button and group-box configurations into finished views. The button styles pass their
 * label last through one shared press helper, so the scale covers the pill's background together
 * with its text. The two pill styles read the enabled flag on each call, and it changes their
 * colours or opacity but not their size.
 */
#include "app/design/button_styles.h"

#include "app/design/palette.h"

namespace vx {

namespace {

ui::Shape pill() {
    return ui::Capsule(ui::RoundedCornerStyle::continuous);
}

// The height is a minimum, not a fixed value, so a label in larger text can make the button
// taller.
ui::FrameBounds fullWidth(double minHeight) {
    ui::FrameBounds bounds;
    bounds.maxWidth = ui::infinity;
    bounds.minHeight = minHeight;
    return bounds;
}

// The animation is tied to `isPressed`, so a change of the enabled flag alone does not start it.
// At 0.97 a pill 56 high is drawn about 54.3 high.
ui::AnyView pressFeedback(const ui::AnyView& view, bool isPressed, double pressedScale) {
    return view.scaleEffect(isPressed ? pressedScale : 1)
        .animation(ui::Animation::easeOut(0.12), isPressed);
}

} // namespace

ui::AnyView VXPrimaryButtonStyle::makeBody(const ui::ButtonStyleConfiguration& c) const {
    const bool enabled = ui::environment().isEnabled;
    // The order matters: the frame sits inside the padding and the fill outside both. Offered 300
    // points, the label gets 300 - 2 × 16 = 268 and the pill still covers 300.
    auto pillView =
        c.label.font(ui::Font::body().bold())
            .foregroundStyle(enabled ? colors::vxOnAccent() : colors::vxTextTertiary())
            .frame(fullWidth(56))
            .padding(ui::Edges::horizontal(), 16)
            .background(pill().fill(enabled ? colors::vxAccentFill() : colors::vxTrack()))
            .contentShape(pill());
    return pressFeedback(pillView, c.isPressed, kPressedScale);
}

ui::AnyView VXSecondaryButtonStyle::makeBody(const ui::ButtonStyleConfiguration& c) const {
    const bool enabled = ui::environment().isEnabled;
    auto pillView =
        c.label.font(ui::Font::system(ui::TextStyle::subheadline, ui::FontWeight::semibold))
            .foregroundStyle(enabled ? colors::vxTextPrimary() : colors::vxTextTertiary())
            .frame(fullWidth(44))
            .padding(ui::Edges::horizontal(), 8)
            .background(pill().fill(colors::vxControlFill()))
            .contentShape(pill())
            .opacity(enabled ? 1 : 0.6);
    return pressFeedback(pillView, c.isPressed, kPressedScale);
}

ui::AnyView VXPressableStyle::makeBody(const ui::ButtonStyleConfiguration& c) const {
    return pressFeedback(c.label, c.isPressed, pressedScale);
}

ui::AnyView VXCardGroupBoxStyle::makeBody(const ui::GroupBoxStyleConfiguration& c) const {
    // Leading alignment keeps content narrower than the card at its leading edge instead of
    // centred.
    ui::FrameBounds bounds;
    bounds.maxWidth = ui::infinity;
    bounds.alignment = ui::Alignment::leading();
    return ui::VStack({c.label.font(ui::Font::headline()), c.content},
                      ui::HorizontalAlignment::leading, 8)
        .padding(16)
        .frame(bounds)
        .background(ui::RoundedRectangle(20, ui::RoundedCornerStyle::continuous)
                        .fill(colors::vxSurface())
                        .shadow(colors::vxShadow(), 1, 0, 1));
}

} // namespace vx
