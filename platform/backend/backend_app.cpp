/*
 * Holds an app's one-time configuration and hands out the services built on it. Both constructors
 * aside, configuring goes through configureOnce, which takes the first attempt under the mutex,
 * good or bad, and then passes usable settings to the analytics client. The same mutex guards the
 * settings, the failure text and the per-region map. Settings are shared as const objects, so a
 * caller can keep using its pointer after the lock is released.
 */
#include "platform/backend/backend_app.h"

#include <utility>

namespace backend {

namespace {

AnalyticsSettings analyticsSettings(const Options& options) {
    AnalyticsSettings settings;
    settings.endpoint = options.analyticsEndpoint;
    settings.apiKey = options.apiKey;
    settings.appID = options.appID;
    settings.connectTimeout = options.connectTimeout;
    settings.requestTimeout = options.analyticsTimeout;
    settings.batching.interval = options.analyticsBatchInterval;
    return settings;
}

} // namespace

BackendApp::BackendApp() = default;

BackendApp::BackendApp(Options options) {
    configureOnce(std::make_shared<const Options>(std::move(options)), {});
}

BackendApp::~BackendApp() = default;

BackendApp& BackendApp::defaultApp() {
    // Never destroyed: callables and analytics may still be used while static destructors run.
    static BackendApp* app = new BackendApp();
    return *app;
}

bool BackendApp::configure(const std::filesystem::path& file) {
    return defaultApp().configureWith(file);
}

bool BackendApp::configure(Options options) {
    return defaultApp().configureWith(std::move(options));
}

bool BackendApp::configureWith(const std::filesystem::path& file) {
    {
        std::lock_guard lock(mutex_);
        // Spares reading the file once an attempt has been made. The lock is released before the
        // load, so configureOnce has to check again.
        if (configured_)
            return false;
    }
    try {
        return configureOnce(std::make_shared<const Options>(Options::load(file)), {});
    } catch (const ConfigurationError& error) {
        // A failed load uses up the single attempt: null options are stored with the reason, and
        // later configure calls return false.
        configureOnce(nullptr, error.what());
        return false;
    }
}

bool BackendApp::configureWith(Options options) {
    return configureOnce(std::make_shared<const Options>(std::move(options)), {});
}

bool BackendApp::configureOnce(std::shared_ptr<const Options> options, std::string problem) {
    {
        std::lock_guard lock(mutex_);
        if (configured_)
            return false;
        configured_ = true;
        options_ = options;
        problem_ = std::move(problem);
    }
    if (options)
        analytics_.configure(analyticsSettings(*options));
    return options != nullptr;
}

std::shared_ptr<const Options> BackendApp::options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

std::string BackendApp::configurationProblem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

Functions& BackendApp::functions(const std::string& region) {
    std::lock_guard lock(mutex_);
    // The map holds pointers, so a returned reference stays valid as regions are added.
    auto& slot = functions_[region];
    if (!slot)
        slot.reset(new Functions(*this, region));
    return *slot;
}

} // namespace backend
