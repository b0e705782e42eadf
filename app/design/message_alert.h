// The one-button message alert that screens show for an error: titled with a localised message,
// no message text, one button without a role.
//
//     vx::messageAlert(screen, showError, errorKey.value_or("general_error"), "ok",
//                      [model] { model->clearError(); })
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/ui.h"

#include <functional>
#include <string>

namespace vx {

/// A system alert bound to `isPresented`, titled with the localised `messageKey`, with one
/// button labelled with the localised `buttonStringKey`. Pressing the button runs
/// `onAcknowledge` (when given); the alert then closes, writing false to `isPresented`.
struct MessageAlertViewModifier {
    /// Whether the alert is up.
    ui::Binding<bool> isPresented;
    /// The alert's title, a localisation key.
    std::string messageKey;
    /// The button's label, a localisation key.
    std::string buttonStringKey;
    /// Run when the button is pressed.
    std::function<void()> onAcknowledge;

    ui::AnyView body(ui::AnyView content) const;
};

/// `content` with a `MessageAlertViewModifier`.
ui::AnyView messageAlert(const ui::AnyView& content, ui::Binding<bool> isPresented,
                         std::string messageKey, std::string buttonStringKey,
                         std::function<void()> onAcknowledge = {});

} // namespace vx
