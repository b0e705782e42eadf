/*
 * Both buttons pass their stored action on unchanged and leave colours, height and press feedback
 * to the shared styles.
 */
#include "app/design/buttons.h"

#include "app/design/button_styles.h"

namespace vx {

ui::AnyView ProminentButton::body() const {
    return ui::Button(ui::Text::verbatim(text).lineLimit(1).minimumScaleFactor(0.8), action)
        .buttonStyle(VXPrimaryButtonStyle{});
}

ui::AnyView BorderedButton::body() const {
    return ui::Button(ui::Text::verbatim(text), action).buttonStyle(VXSecondaryButtonStyle{});
}

} // namespace vx
