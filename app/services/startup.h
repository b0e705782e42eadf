// The launch's set-up of the outside services: the product-analytics client first, then the
// backend client, then the app's analytics clients over both.
#pragma once

namespace foundation {
class Bundle;
}

namespace vx {

/// Sets up, once per launch and on the main thread, the shared product-analytics client from
/// "ProductAnalytics.json" among `resources` (automatic screen views off, uncaught errors
/// captured), then configures the backend's default app from "BackendService-Info.json", then
/// installs `BackendAnalyticsAdapter` and `ProductAnalyticsAdapter` as the app's clients.
/// Never fails: a missing or malformed file leaves that client dropping what it is given.
void setUpAnalyticsAndBackend(const foundation::Bundle& resources);

} // namespace vx
