#include "editing/widgets/permission_alert_views.h"

#include "platform/concurrency/task_handle.h"

#include <utility>

namespace vx {

namespace {

// Not tied to the alert or the screen: the save or the trip to Settings must finish even though
// the alert is gone by the time it runs.
std::function<void()> startingInMainTask(AsyncAlertAction action) {
    return [action = std::move(action)] {
        if (!action)
            return;
        concurrency::spawnOnMain([action]() -> concurrency::Task<void> { co_await action(); });
    };
}

} // namespace

std::string permissionAlertMessageKey(SaveMethod method) {
    switch (method) {
    case SaveMethod::newPhotoToday:
    case SaveMethod::newPhotoOriginalDate:
        return "save_permission_new_denied";
    case SaveMethod::editOriginal:
        return "save_permission_replace_denied";
    }
    return "save_permission_new_denied";
}

ui::AnyView PermissionAlertMessage::body() const {
    return ui::Text(permissionAlertMessageKey(alert.method));
}

ui::AnyView PermissionAlertActions::body() const {
    auto cancelAction = cancel;
    return ui::Group({
        ui::when(alert.offersSaveAsNew,
                 ui::Button("save_as_new_instead", startingInMainTask(saveAsNewInstead))),
        ui::Button("cannot_access_image_alert_open_settings", startingInMainTask(goToSettings)),
        ui::Button("cancel", ui::ButtonRole::cancel,
                   [cancelAction] {
                       if (cancelAction)
                           cancelAction();
                   }),
    });
}

ui::AnyView permissionAlert(const ui::AnyView& content, std::optional<PermissionAlert> alert,
                            AsyncAlertAction saveAsNewInstead, AsyncAlertAction goToSettings,
                            std::function<void()> cancel) {
    const PermissionAlert shown = alert.value_or(PermissionAlert{});
    // The screen's state alone decides; the platform's write of false is dropped.
    ui::Binding<bool> isPresented([present = alert.has_value()] { return present; }, [](bool) {});
    return content.alert(
        ui::Text("save_permission_alert_title"), isPresented,
        ui::AnyView(PermissionAlertActions{
            {}, shown, std::move(saveAsNewInstead), std::move(goToSettings), std::move(cancel)}),
        ui::AnyView(PermissionAlertMessage{{}, shown}));
}

} // namespace vx
