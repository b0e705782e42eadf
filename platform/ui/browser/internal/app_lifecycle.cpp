/*
 * Turns the page's "lifecycle" messages into application transitions: `handle` validates the
 * message, then `set` records the state and notifies the application.
 */
#include "platform/ui/browser/internal/app_lifecycle.h"

#include "platform/ui/uikit_application.h"

namespace ui::browser {

void AppLifecycle::set(const std::string& state) {
    if (state == lifecycle_)
        return;
    lifecycle_ = state;
    context_.hostDirty = true;
    // As a phone does: inactive first, then in the background.
    if (state == "background") {
        Application::shared().resignActive();
        Application::shared().enterBackground();
    } else {
        Application::shared().becomeActive();
    }
}

bool AppLifecycle::handle(const std::string& type, const nlohmann::json& message) {
    if (type != "lifecycle")
        return false;
    std::string state = string(message, "state");
    // `set` takes anything but "background" as active, so other words must stop here.
    if (state != "background" && state != "active")
        throw HostError("unknown lifecycle state");
    // Runs even if the app is already active: only `set` drops a repeated state.
    if (state == "active" && onPageActivates)
        onPageActivates();
    set(state);
    return true;
}

} // namespace ui::browser
