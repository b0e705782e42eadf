// One of the platform's own screens or views that the page draws for the app: the photo picker,
// the share sheet, the app's page in the system settings, the review prompt, the app's
// lifecycle, opened links and the drawing canvas. Each keeps its own state and answers the parts
// of the page's traffic that are its own; the host asks each in turn and uses the first answer.
//
// THREAD-SAFETY: `route` runs on the server's threads; everything else on the main thread.
#pragma once

#include "platform/ui/browser/page_server.h"
#include "platform/ui/headless_host.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ui::browser {

class PlatformScreen {
public:
    virtual ~PlatformScreen() = default;

    /// Sets the hooks through which the app calls on this screen, before the tree is built.
    virtual void connect(HostOptions&) {}
    /// Takes a URL the app opens; false when this screen does not show it.
    virtual bool open(const std::string&) { return false; }
    /// Applies a page message of one of its own types; false when the type is not its own.
    /// Throws HostError when the message cannot apply.
    virtual bool handle(const std::string& /*type*/, const nlohmann::json& /*message*/) {
        return false;
    }
    /// Adds what it shows to the host state the page receives.
    virtual void describe(nlohmann::json& /*state*/) const {}
    /// The hosted platform object at `node` as the page draws it, when it is this screen's;
    /// null otherwise.
    virtual nlohmann::json describeHosted(const Node&) { return nullptr; }
    /// Changes whenever what it shows changes without the tree announcing it.
    virtual std::uint64_t contentVersion() const { return 0; }
    /// Answers a request on one of its own routes; nothing when the route is not its own.
    virtual std::optional<PageResponse> route(const PageRequest&) { return std::nullopt; }
};

} // namespace ui::browser
