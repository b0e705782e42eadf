/*
 * Keeps one flag, whether the settings page is showing, and passes access changes straight to the
 * photo library, which holds them. Opening raises the flag and sends the app to the background;
 * the lifecycle's activation callback lowers it. Each describe call reads the access from the
 * library anew.
 */
#include "platform/ui/browser/internal/settings_page.h"

#include "platform/photos/photo_library.h"
#include "platform/ui/uikit_application.h"

namespace ui::browser {

namespace {

const char* accessName(ph::PHAuthorizationStatus status) {
    switch (status) {
    case ph::PHAuthorizationStatus::authorized:
        return "full";
    case ph::PHAuthorizationStatus::limited:
        return "limited";
    case ph::PHAuthorizationStatus::notDetermined:
        return "notDetermined";
    default:
        return "none";
    }
}

} // namespace

SettingsPage::SettingsPage(HostContext& context, AppLifecycle& lifecycle)
    : context_(context), lifecycle_(lifecycle) {
    // The callback captures this object, so the settings page must live as long as the lifecycle
    // may call it.
    lifecycle_.onPageActivates = [this] { open_ = false; };
}

bool SettingsPage::open(const std::string& url) {
    if (url != Application::openSettingsURLString)
        return false;
    open_ = true;
    lifecycle_.set("background");
    context_.hostDirty = true;
    return true;
}

bool SettingsPage::handle(const std::string& type, const nlohmann::json& message) {
    if (type != "access")
        return false;
    std::string value = string(message, "value");
    if (value != "full" && value != "limited" && value != "none")
        throw HostError("unknown access");
    using S = ph::PHAuthorizationStatus;
    // The value limited gives limited reading but full adding, and none denies both. accessName
    // can report notDetermined, but a message cannot ask for it.
    S readWrite = value == "full" ? S::authorized : value == "limited" ? S::limited : S::denied;
    S addOnly = value == "none" ? S::denied : S::authorized;
    context_.library->setAuthorizationStatus(ph::PHAccessLevel::addOnly, addOnly);
    context_.library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, readWrite);
    context_.hostDirty = true;
    return true;
}

void SettingsPage::describe(nlohmann::json& state) const {
    state["systemSettings"] = open_;
    state["access"] =
        accessName(context_.library->authorizationStatus(ph::PHAccessLevel::readWrite));
}

} // namespace ui::browser
