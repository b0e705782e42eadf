// The app's page in the system settings, as the page draws it: opened by the app's settings URL
// (the app goes to the background meanwhile), it shows and changes the photo-library access,
// and closes when the app comes back.
//
// THREAD-SAFETY: main thread only.
#pragma once

#include "platform/ui/browser/internal/app_lifecycle.h"
#include "platform/ui/browser/internal/host_context.h"
#include "platform/ui/browser/internal/platform_screen.h"

namespace ui::browser {

class SettingsPage final : public PlatformScreen {
public:
    SettingsPage(HostContext& context, AppLifecycle& lifecycle);

    bool open(const std::string& url) override;
    bool handle(const std::string& type, const nlohmann::json& message) override;
    void describe(nlohmann::json& state) const override;

private:
    HostContext& context_;
    AppLifecycle& lifecycle_;
    bool open_ = false;
};

} // namespace ui::browser
