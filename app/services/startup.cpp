#include "app/services/startup.h"

#include "app/services/analytics_adapters.h"
#include "app/services/analytics_clients.h"
#include "platform/analytics/product_analytics.h"
#include "platform/backend/backend_app.h"
#include "platform/foundation/bundle.h"

#include <iostream>
#include <memory>

namespace vx {

namespace {

std::filesystem::path resourceFile(const foundation::Bundle& resources, std::string_view name,
                                   std::string_view extension) {
    // An absent file still gets its path, so that the client can say which file it missed.
    if (auto path = resources.path(name, extension))
        return *path;
    return resources.resourcePath() / (std::string(name) + "." + std::string(extension));
}

void setUpProductAnalytics(const foundation::Bundle& resources) {
    analytics::Configuration configuration;
    try {
        configuration =
            analytics::Configuration::load(resourceFile(resources, "ProductAnalytics", "json"));
    } catch (const std::exception& error) {
        // The message names the file and the key, never a value. Not set up, the client drops.
        std::cerr << "Product analytics is not set up: " << error.what() << '\n';
        return;
    }
    // Screens report their own views.
    configuration.captureScreenViews = false;
    configuration.captureUncaughtErrors = true;
    analytics::ProductAnalytics::shared().setup(std::move(configuration));
}

} // namespace

void setUpAnalyticsAndBackend(const foundation::Bundle& resources) {
    setUpProductAnalytics(resources);
    // A missing or malformed file leaves the app unconfigured; it keeps the reason itself.
    backend::BackendApp::configure(resourceFile(resources, "BackendService-Info", "json"));
    installAnalyticsClients(std::make_shared<BackendAnalyticsAdapter>(),
                            std::make_shared<ProductAnalyticsAdapter>());
}

} // namespace vx
