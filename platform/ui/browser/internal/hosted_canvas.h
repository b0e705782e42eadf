// The drawing canvas hosted in a screen, as the page draws it and drives it: its strokes (and
// the one in progress), its image views back to front with their opacity animations, its zoom
// and offset; and the page's pointer, zoom and pan input, as the canvas takes it.
//
// THREAD-SAFETY: main thread only.
#pragma once

#include "platform/ui/browser/internal/host_context.h"
#include "platform/ui/browser/internal/image_route.h"
#include "platform/ui/browser/internal/platform_screen.h"

namespace pk {
class PKCanvasView;
}

namespace ui::browser {

class HostedCanvas final : public PlatformScreen {
public:
    HostedCanvas(HostContext& context, ImageRoute& images) : context_(context), images_(images) {}

    bool handle(const std::string& type, const nlohmann::json& message) override;
    nlohmann::json describeHosted(const Node& node) override;

private:
    nlohmann::json imageViews(const pk::PKCanvasView& canvas);
    void input(const nlohmann::json& message);
    void moveView(const nlohmann::json& message, bool zoom);

    HostContext& context_;
    ImageRoute& images_;
};

} // namespace ui::browser
