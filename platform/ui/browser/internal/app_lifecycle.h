// The app's lifecycle as the page drives it: the Home control outside the app's screen sends the
// app to the background, as hiding the page does, and coming back makes it active again.
//
// THREAD-SAFETY: main thread only.
#pragma once

#include "platform/ui/browser/internal/host_context.h"
#include "platform/ui/browser/internal/platform_screen.h"

#include <functional>

namespace ui::browser {

class AppLifecycle final : public PlatformScreen {
public:
    explicit AppLifecycle(HostContext& context) : context_(context) {}

    /// Called when the page makes the app active again, before it becomes so.
    std::function<void()> onPageActivates;

    /// Moves the app to "active" or "background", as a phone does.
    void set(const std::string& state);

    bool handle(const std::string& type, const nlohmann::json& message) override;
    void describe(nlohmann::json& state) const override { state["lifecycle"] = lifecycle_; }

private:
    HostContext& context_;
    std::string lifecycle_ = "active";
};

} // namespace ui::browser
