// Values that know how to turn themselves into one analytics event: the states and actions of
// screen models, so that the models themselves hold no logging code.
#pragma once

#include "services/analytics_event_logging.h"

namespace vx {

/// A value that logs itself as one event through `analytics` (or logs nothing, when its type
/// says so), by a member `void logAnalyticsEvent(AnalyticsEventLogging&) const`.
template <typename T>
concept AnalyticsEventLoggable = requires(const T& value, AnalyticsEventLogging& analytics) {
    value.logAnalyticsEvent(analytics);
};

} // namespace vx
