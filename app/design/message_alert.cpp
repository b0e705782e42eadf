/*
 * Attaches the alert to a view. The free function only packs its arguments into the modifier,
 * whose body does the work.
 */
#include "app/design/message_alert.h"

namespace vx {

ui::AnyView MessageAlertViewModifier::body(ui::AnyView content) const {
    auto acknowledge = onAcknowledge;
    // The callback is empty by default, and calling an empty `std::function` throws, hence the
    // test before the call.
    auto button = ui::Button(buttonStringKey, [acknowledge] {
        if (acknowledge)
            acknowledge();
    });
    return content.alert(ui::Text(messageKey), isPresented, button);
}

ui::AnyView messageAlert(const ui::AnyView& content, ui::Binding<bool> isPresented,
                         std::string messageKey, std::string buttonStringKey,
                         std::function<void()> onAcknowledge) {
    return content.modifier(MessageAlertViewModifier{std::move(isPresented), std::move(messageKey),
                                                     std::move(buttonStringKey),
                                                     std::move(onAcknowledge)});
}

} // namespace vx
