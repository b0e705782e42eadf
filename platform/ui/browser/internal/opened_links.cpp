/*
 * Sorts each URL the app opens by its scheme and queues it as an event for the page.
 */
#include "platform/ui/browser/internal/opened_links.h"

#include <algorithm>
#include <cctype>

namespace ui::browser {

bool OpenedLinks::open(const std::string& url) {
    auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    // Schemes are compared in lower case, so `HTTPS:` counts as a web link too.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
    if (scheme == "http" || scheme == "https")
        context_.events.push_back({{"type", "open"}, {"url", url}});
    else
        context_.events.push_back({{"type", "notice"}, {"kind", "url"}, {"url", url}});
    context_.hostDirty = true;
    return true;
}

} // namespace ui::browser
