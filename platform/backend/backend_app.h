// The backend client's app: its settings, read once from the configuration file, and the services
// made from them (callable functions per region, analytics).
#pragma once

#include "platform/backend/analytics.h"
#include "platform/backend/functions.h"
#include "platform/backend/options.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace backend {

/// A configured (or not yet configured) backend app.
///
/// The process has one default app, configured at launch from the file among the resources:
///
///     backend::BackendApp::configure(resources / "BackendService-Info.json");
///     backend::Analytics::logEvent("screen_view", backend::Parameters{{"screen_name", "Home"}});
///
/// Configuration happens once: a second `configure` changes nothing and returns false. A missing
/// or malformed file leaves the app unconfigured for good; its function calls then fail at once
/// with the reason and its analytics drop their records.
///
/// THREAD-SAFETY: every method may be called from any thread. The default app is never destroyed;
/// an app of one's own must outlive the Functions instances and callables taken from it.
class BackendApp {
public:
    /// An app that is not configured.
    BackendApp();
    /// An app configured with `options`.
    explicit BackendApp(Options options);
    ~BackendApp();
    BackendApp(const BackendApp&) = delete;
    BackendApp& operator=(const BackendApp&) = delete;

    /// The process-wide app.
    static BackendApp& defaultApp();
    /// Configures the default app from `file` (see Options::load). True when this call configured
    /// it; false when it was configured before, or when the file could not be used.
    static bool configure(const std::filesystem::path& file);
    /// Configures the default app with `options`; false when it was configured before.
    static bool configure(Options options);

    /// Configures this app from `file`, as `configure` does for the default app.
    bool configureWith(const std::filesystem::path& file);
    /// Configures this app with `options`; false when it was configured before.
    bool configureWith(Options options);

    /// The settings, or null while the app is not configured.
    std::shared_ptr<const Options> options() const;
    /// Why the app is not configured (empty when it is, or when it was never asked to be).
    std::string configurationProblem() const;

    /// This app's callable functions in `region`, made once per region.
    Functions& functions(const std::string& region);
    /// This app's analytics client.
    AnalyticsClient& analytics() { return analytics_; }

private:
    bool configureOnce(std::shared_ptr<const Options> options, std::string problem);

    mutable std::mutex mutex_;
    bool configured_ = false; // a configure call has been made, successful or not
    std::shared_ptr<const Options> options_;
    std::string problem_;
    std::map<std::string, std::unique_ptr<Functions>> functions_;
    AnalyticsClient analytics_;
};

} // namespace backend
