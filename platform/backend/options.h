// The backend service's settings, as the app ships them in resources/BackendService-Info.json.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace backend {

/// The configuration file could not be read or does not hold valid settings. The message names
/// the file and the key at fault, never a value.
class ConfigurationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Everything the backend client needs to reach the service. Empty endpoints mean "not
/// configured": calls then fail at once and analytics records are dropped.
struct Options {
    /// The service project; letters, digits and '-'.
    std::string projectID;
    /// Sent in the "X-Api-Key" header of every request; never logged.
    std::string apiKey;
    /// The app's identifier within the project; sent with analytics batches.
    std::string appID;
    /// Base URL of the callable functions, with "{region}" and "{project}" filled in per call;
    /// the function's name is appended as the last path segment, or replaces "{name}".
    std::string functionsURLTemplate;
    /// URL that analytics batches are posted to.
    std::string analyticsEndpoint;

    /// Time allowed to connect, for every request.
    std::chrono::milliseconds connectTimeout{10'000};
    /// Time allowed for one function call, unless the callable sets its own.
    std::chrono::milliseconds functionsTimeout{70'000};
    /// Time allowed for one analytics batch.
    std::chrono::milliseconds analyticsTimeout{15'000};
    /// Largest function reply accepted.
    std::size_t maxReplyBytes = std::size_t{64} << 20;
    /// How long a queued analytics record waits for its batch to fill.
    std::chrono::milliseconds analyticsBatchInterval{10'000};

    /// Reads the settings from a JSON file with the keys "project_id", "api_key", "app_id",
    /// "functions_url_template" and "analytics_endpoint" (strings, each may be empty) and, as
    /// numbers, "connect_timeout_ms", "functions_timeout_ms", "analytics_timeout_ms"; throws
    /// ConfigurationError when the file is missing, unreadable or malformed.
    static Options load(const std::filesystem::path& file);
};

} // namespace backend
