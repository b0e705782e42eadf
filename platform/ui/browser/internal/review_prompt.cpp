/*
 * Appends each review request to the context's pending events, which PageProtocol::publish sends.
 */
#include "platform/ui/browser/internal/review_prompt.h"

namespace ui::browser {

void ReviewPrompt::connect(HostOptions& options) {
    options.onReviewRequest = [this] {
        context_.events.push_back({{"type", "notice"}, {"kind", "review"}});
    };
}

} // namespace ui::browser
