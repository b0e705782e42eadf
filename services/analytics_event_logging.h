// The one event sink every component records its events through.
#pragma once

#include "services/analytics_parameters.h"

#include <optional>
#include <string>

namespace vx {

/// Records a named event with optional parameters.
///
/// THREAD-SAFETY: implementations accept calls from any thread.
class AnalyticsEventLogging {
public:
    virtual ~AnalyticsEventLogging() = default;
    /// Records the event; never fails.
    virtual void logEvent(const std::string& name,
                          const std::optional<AnalyticsParameters>& parameters = std::nullopt) = 0;
};

} // namespace vx
