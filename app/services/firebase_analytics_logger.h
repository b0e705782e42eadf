// The production event sink: cleans the event name, then sends the event to the backend's app
// analytics and to the product-analytics service, in that order, with the same name and parameters.
#pragma once

#include "services/analytics_event_logging.h"

#include <string>

namespace vx {

/// Stateless: every instance behaves the same, so builders make them as they need them.
///
/// THREAD-SAFETY: callable from any thread; holds no state.
class FirebaseAnalyticsLogger final : public AnalyticsEventLogging {
public:
    void logEvent(const std::string& name,
                  const std::optional<AnalyticsParameters>& parameters = std::nullopt) override;

    /// Keeps the user-perceived characters made only of letters, marks and numbers, and "_",
    /// stopping once 40 are kept. The result may be empty.
    static std::string cleanEventName(const std::string& name);
};

} // namespace vx
