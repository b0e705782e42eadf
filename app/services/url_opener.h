// Opening links with the system.
#pragma once

#include "platform/ui/uikit_application.h"

#include <string>

namespace vx {

/// Asks the system to open a URL.
class URLOpener {
public:
    virtual ~URLOpener() = default;
    /// Opens `url`; whether anything handled it is not observed.
    virtual void open(const std::string& url) = 0;
};

/// Opens URLs through the shared application, with no options and no completion.
///
/// Main thread only.
class ApplicationURLOpener final : public URLOpener {
public:
    void open(const std::string& url) override { ui::Application::shared().open(url); }
};

} // namespace vx
