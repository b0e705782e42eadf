// The message and buttons of the alert that the result and pending-result screens raise when a
// save came back without photo-library access, and the way both screens present it: shown
// exactly while their state holds a `PermissionAlert`, never closed by the platform on its own.
//
//     permissionAlert(screen, state.permissionAlert,
//                     [model] { return model->saveAsNewInstead(); },
//                     [model] { return model->goToSettings(); },
//                     [model] { model->dismissPermissionAlert(); })
//
// THREAD-SAFETY: main thread only, like every view; the asynchronous actions run in main-thread
// tasks of their own.
#pragma once

#include "pipeline/photos/result_saver.h"
#include "platform/concurrency/task.h"
#include "platform/ui/ui.h"

#include <functional>
#include <optional>
#include <string>

namespace vx {

/// An action a button starts and forgets: it runs to its end after the alert has gone.
using AsyncAlertAction = std::function<concurrency::Task<void>()>;

/// The localisation key of the alert's message for `method`.
std::string permissionAlertMessageKey(SaveMethod method);

/// The alert's message: one text chosen by the alert's method alone.
struct PermissionAlertMessage : ui::View<PermissionAlertMessage> {
    /// The alert being shown.
    PermissionAlert alert;

    ui::AnyView body() const;
};

/// The alert's buttons: "save as new instead" (only when the alert offers it), "open settings"
/// and "cancel", in this order.
struct PermissionAlertActions : ui::View<PermissionAlertActions> {
    /// The alert being shown.
    PermissionAlert alert;
    /// Started in a new main-thread task by the first button.
    AsyncAlertAction saveAsNewInstead;
    /// Started in a new main-thread task by the settings button.
    AsyncAlertAction goToSettings;
    /// Called directly by the cancel button.
    std::function<void()> cancel;

    ui::AnyView body() const;
};

/// `content` with the permission alert, titled "save_permission_alert_title", up exactly while
/// `alert` holds a value; the platform's own request to dismiss it is ignored, so every button's
/// action must clear the screen's state.
ui::AnyView permissionAlert(const ui::AnyView& content, std::optional<PermissionAlert> alert,
                            AsyncAlertAction saveAsNewInstead, AsyncAlertAction goToSettings,
                            std::function<void()> cancel);

} // namespace vx
