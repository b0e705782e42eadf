/*
 * Turns the system's settings string into a URL and opens it, stopping quietly when parsing fails.
 */
#include "pipeline/photos/settings_opener.h"

#include "platform/foundation/url.h"
#include "platform/ui/uikit_application.h"

namespace vx {

void SettingsOpener::openSettings() {
    const auto url = foundation::URL::parse(ui::Application::openSettingsURLString);
    if (!url)
        return;
    ui::Application::shared().open(url->absoluteString());
}

} // namespace vx
