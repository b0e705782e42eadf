// The app's two analytics clients over the real services: the backend service's app analytics
// and the product-analytics client. Installed at launch by `setUpAnalyticsAndBackend`.
#pragma once

#include "app/services/analytics_clients.h"

namespace analytics {
class ProductAnalytics;
}
namespace backend {
class AnalyticsClient;
}

namespace vx {

/// `BackendAnalyticsClient` over a backend analytics client (the default app's by default).
/// Screen views go out as "screen_view" with {"screen_name": name}.
///
/// THREAD-SAFETY: any thread; the client queues and never waits for the network. The client
/// must outlive the adapter (the default app's lives for the process).
class BackendAnalyticsAdapter final : public BackendAnalyticsClient {
public:
    /// Over the default backend app's analytics.
    BackendAnalyticsAdapter();
    /// Over `client`.
    explicit BackendAnalyticsAdapter(backend::AnalyticsClient& client) : client_(client) {}

    void logEvent(const std::string& name,
                  const std::optional<AnalyticsParameters>& parameters) override;
    void setUserProperty(const std::optional<std::string>& value, const std::string& name) override;
    void logScreenView(const std::string& screenName) override;

private:
    backend::AnalyticsClient& client_;
};

/// `ProductAnalyticsClient` over a product-analytics client (the shared one by default).
///
/// THREAD-SAFETY: any thread; the client queues and never waits for the network. The client
/// must outlive the adapter (the shared one lives for the process).
class ProductAnalyticsAdapter final : public ProductAnalyticsClient {
public:
    /// Over `analytics::ProductAnalytics::shared()`.
    ProductAnalyticsAdapter();
    /// Over `client`.
    explicit ProductAnalyticsAdapter(analytics::ProductAnalytics& client) : client_(client) {}

    void capture(const std::string& event,
                 const std::optional<AnalyticsParameters>& properties) override;
    void setPersonProperties(const AnalyticsParameters& properties) override;
    void captureException(const std::exception& error,
                          const AnalyticsParameters& properties) override;
    void screen(const std::string& screenName) override;

private:
    analytics::ProductAnalytics& client_;
};

} // namespace vx
