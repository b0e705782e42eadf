/*
 * Keeps the process-wide pair of analytics clients behind one mutex. Readers copy a pointer out
 * under the lock and make their calls after releasing it, so a slow client does not hold up other
 * readers. Installing replaces both clients under a single lock and also routes general errors to
 * the product client.
 */
#include "app/services/analytics_clients.h"

#include "services/general_error.h"

#include <mutex>

namespace vx {

namespace {

// Stands in when no client is installed, so callers get a usable object without testing for null.
class DroppingBackend final : public BackendAnalyticsClient {
public:
    void logEvent(const std::string&, const std::optional<AnalyticsParameters>&) override {}
    void setUserProperty(const std::optional<std::string>&, const std::string&) override {}
    void logScreenView(const std::string&) override {}
};

class DroppingProduct final : public ProductAnalyticsClient {
public:
    void capture(const std::string&, const std::optional<AnalyticsParameters>&) override {}
    void setPersonProperties(const AnalyticsParameters&) override {}
    void captureException(const std::exception&, const AnalyticsParameters&) override {}
    void screen(const std::string&) override {}
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<BackendAnalyticsClient> backend = std::make_shared<DroppingBackend>();
    std::shared_ptr<ProductAnalyticsClient> product = std::make_shared<DroppingProduct>();
};

Registry& registry() {
    // Allocated once and never deleted, so code running during static destruction can still reach
    // the registry.
    static Registry* instance = new Registry();
    return *instance;
}

} // namespace

// The returned copy shares ownership, so a client replaced in the meantime stays alive until its
// caller is done.
std::shared_ptr<BackendAnalyticsClient> backendAnalytics() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.backend;
}

std::shared_ptr<ProductAnalyticsClient> productAnalytics() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.product;
}

void installAnalyticsClients(std::shared_ptr<BackendAnalyticsClient> backend,
                             std::shared_ptr<ProductAnalyticsClient> product) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.backend = backend ? std::move(backend) : std::make_shared<DroppingBackend>();
    r.product = product ? std::move(product) : std::make_shared<DroppingProduct>();
    // Errors are reported to whichever product client is current when they are made.
    installGeneralErrorReporter([](const GeneralError& error) {
        // The lookup takes the registry lock again, so the reporter must not run until this
        // function has returned.
        productAnalytics()->captureException(error, {{"message", error.message()}});
    });
}

} // namespace vx
