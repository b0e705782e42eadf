// The share sheet as the page draws it: a link the app shares (through the host's share hook)
// or a hosted activity sheet's items, each with a download at "/share/..." of its text or its
// image as PNG, and a preview of an image through the image route.
//
// THREAD-SAFETY: `route` on the server's threads (it reads the sheet on the main thread);
// everything else on the main thread.
#pragma once

#include "platform/ui/browser/internal/host_context.h"
#include "platform/ui/browser/internal/image_route.h"
#include "platform/ui/browser/internal/platform_screen.h"

namespace ui::browser {

class ShareSheet final : public PlatformScreen {
public:
    ShareSheet(HostContext& context, ImageRoute& images) : context_(context), images_(images) {}

    void connect(HostOptions& options) override;
    bool handle(const std::string& type, const nlohmann::json& message) override;
    void describe(nlohmann::json& state) const override;
    nlohmann::json describeHosted(const Node& node) override;
    std::optional<PageResponse> route(const PageRequest& request) override;

private:
    PageResponse download(const std::string& rest);

    HostContext& context_;
    ImageRoute& images_;
    std::optional<ShareRequest> share_;
    std::uint64_t shareCount_ = 0;
};

} // namespace ui::browser
