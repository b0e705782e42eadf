// The two analytics services as the app sees them: the backend service's app analytics and the
// product-analytics service. Each is one process-wide client, set up at launch; until then (and in
// a test host) calls go to a client that drops them. Tests install recording clients.
#pragma once

#include "services/analytics_parameters.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace vx {

/// The backend service's app analytics.
///
/// THREAD-SAFETY: implementations accept calls from any thread and never block for long.
class BackendAnalyticsClient {
public:
    virtual ~BackendAnalyticsClient() = default;
    /// Logs one event; no parameters stay no parameters.
    virtual void logEvent(const std::string& name,
                          const std::optional<AnalyticsParameters>& parameters) = 0;
    /// Sets a string user property; nothing clears it.
    virtual void setUserProperty(const std::optional<std::string>& value,
                                 const std::string& name) = 0;
    /// Logs the screen-view event with its screen name.
    virtual void logScreenView(const std::string& screenName) = 0;
};

/// The product-analytics service.
///
/// THREAD-SAFETY: implementations accept calls from any thread and never block for long.
class ProductAnalyticsClient {
public:
    virtual ~ProductAnalyticsClient() = default;
    /// Captures one event with its properties, or none.
    virtual void capture(const std::string& event,
                         const std::optional<AnalyticsParameters>& properties) = 0;
    /// Sets properties on the current person.
    virtual void setPersonProperties(const AnalyticsParameters& properties) = 0;
    /// Captures an error as an error-level exception event.
    virtual void captureException(const std::exception& error,
                                  const AnalyticsParameters& properties) = 0;
    /// Records that a screen was shown.
    virtual void screen(const std::string& screenName) = 0;
};

/// The current backend analytics client.
std::shared_ptr<BackendAnalyticsClient> backendAnalytics();
/// The current product-analytics client.
std::shared_ptr<ProductAnalyticsClient> productAnalytics();

/// Replaces the process-wide clients; nullptr puts back the client that drops everything.
/// Calls already running finish on the client they started with.
void installAnalyticsClients(std::shared_ptr<BackendAnalyticsClient> backend,
                             std::shared_ptr<ProductAnalyticsClient> product);

} // namespace vx
