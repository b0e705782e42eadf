// URLs the app opens that no other screen shows: web links open in a new tab of the browser,
// anything else becomes a notice naming the URL.
//
// THREAD-SAFETY: main thread only.
#pragma once

#include "platform/ui/browser/internal/host_context.h"
#include "platform/ui/browser/internal/platform_screen.h"

namespace ui::browser {

class OpenedLinks final : public PlatformScreen {
public:
    explicit OpenedLinks(HostContext& context) : context_(context) {}

    /// Takes every URL.
    bool open(const std::string& url) override;

private:
    HostContext& context_;
};

} // namespace ui::browser
