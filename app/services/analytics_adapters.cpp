/*
 * Forwards the app's analytics calls straight to two service clients, with no queue, filter or
 * lock of its own. Each adapter holds just a reference to its client, fixed at construction, and
 * the two adapters share no state. The backend client receives a screen view as an ordinary event,
 * while the product client has a separate call for it.
 */
#include "app/services/analytics_adapters.h"

#include "platform/analytics/product_analytics.h"
#include "platform/backend/backend_app.h"

#include <type_traits>

namespace vx {

// Both clients carry the app's parameter values as they are: no conversion, so an integer stays
// an integer on the wire.
static_assert(std::is_same_v<AnalyticsParameters, backend::Parameters>);
static_assert(std::is_same_v<AnalyticsParameters, analytics::Properties>);

// The default app's client is looked up once, here, and not again on later calls.
BackendAnalyticsAdapter::BackendAnalyticsAdapter()
    : BackendAnalyticsAdapter(backend::BackendApp::defaultApp().analytics()) {}

void BackendAnalyticsAdapter::logEvent(const std::string& name,
                                       const std::optional<AnalyticsParameters>& parameters) {
    client_.logEvent(name, parameters);
}

// The value comes before the name. Two plain strings passed in the wrong order still compile,
// because a string converts to the optional.
void BackendAnalyticsAdapter::setUserProperty(const std::optional<std::string>& value,
                                              const std::string& name) {
    client_.setUserProperty(value, name);
}

void BackendAnalyticsAdapter::logScreenView(const std::string& screenName) {
    client_.logEvent("screen_view", backend::Parameters{{"screen_name", screenName}});
}

ProductAnalyticsAdapter::ProductAnalyticsAdapter()
    : ProductAnalyticsAdapter(analytics::ProductAnalytics::shared()) {}

void ProductAnalyticsAdapter::capture(const std::string& event,
                                      const std::optional<AnalyticsParameters>& properties) {
    client_.capture(event, properties);
}

void ProductAnalyticsAdapter::setPersonProperties(const AnalyticsParameters& properties) {
    client_.setPersonProperties(properties);
}

void ProductAnalyticsAdapter::captureException(const std::exception& error,
                                               const AnalyticsParameters& properties) {
    client_.captureException(error, properties);
}

void ProductAnalyticsAdapter::screen(const std::string& screenName) {
    client_.screen(screenName);
}

} // namespace vx
