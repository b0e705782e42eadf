// The review prompt: the app's request for a review becomes a notice the page shows.
//
// THREAD-SAFETY: main thread only.
#pragma once

#include "platform/ui/browser/internal/host_context.h"
#include "platform/ui/browser/internal/platform_screen.h"

namespace ui::browser {

class ReviewPrompt final : public PlatformScreen {
public:
    explicit ReviewPrompt(HostContext& context) : context_(context) {}

    void connect(HostOptions& options) override;

private:
    HostContext& context_;
};

} // namespace ui::browser
