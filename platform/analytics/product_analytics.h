// The product-analytics client: events with properties, person properties, exceptions and screen
// views, queued without waiting and posted in batches from a background thread.
//
// On the wire: POST to "<host>/batch/" with "Content-Type: application/json" and the body
//     {"api_key": <project key>, "sent_at": <ISO time>,
//      "batch": [{"event": …, "distinct_id": …, "properties": {…}, "timestamp": …, "uuid": …}, …]}
// Person properties travel as the event "$set" with {"$set": {…}}, screens as "$screen" with
// "$screen_name", exceptions as "$exception" with "$exception_level", "$exception_list" (one
// {"type", "value"}) and the caller's properties beside them.
#pragma once

#include "platform/backend/net/batch_sender.h"
#include "platform/backend/net/value.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace analytics {

/// One property value: a string, an integer, a floating-point number or a Boolean.
using Property = net::Value;
/// Properties by name.
using Properties = net::ValueMap;

/// The configuration file could not be read or does not hold valid settings; the message names
/// the file and the key at fault, never a value.
class ConfigurationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// How the client is set up.
struct Configuration {
    /// The project's key, sent in every batch; never logged. Empty drops every record.
    std::string projectKey;
    /// The ingestion endpoint's base URL (http or https). Empty drops every record.
    std::string host;
    /// Whether screens are recorded without the app asking; the app records its own (`screen`).
    bool captureScreenViews = false;
    /// Whether an uncaught C++ exception is reported (as a fatal "$exception") before the process
    /// ends. Honoured by the shared client only: it installs a terminate handler.
    bool captureUncaughtErrors = true;
    /// Who the records are about; empty means a random identifier for this process.
    std::string distinctID;
    /// Time allowed to connect.
    std::chrono::milliseconds connectTimeout{10'000};
    /// Time allowed for one batch.
    std::chrono::milliseconds requestTimeout{15'000};
    /// Queue and batch limits.
    net::BatchOptions batching;

    Configuration() = default;
    /// A configuration with the two settings the app provides.
    Configuration(std::string projectKey, std::string host)
        : projectKey(std::move(projectKey)), host(std::move(host)) {}

    /// Reads "project_key" and "host" (strings, each may be empty) from a JSON file; throws
    /// ConfigurationError when it is missing, unreadable or malformed.
    static Configuration load(const std::filesystem::path& file);
};

/// A product-analytics client. The app sets up and uses the shared one; tests make their own.
///
///     analytics::Configuration configuration(key, host);
///     configuration.captureScreenViews = false;
///     analytics::ProductAnalytics::shared().setup(configuration);
///     analytics::ProductAnalytics::shared().capture("photo_saved",
///                                                   analytics::Properties{{"method", "new"}});
///
/// THREAD-SAFETY: every method may be called from any thread; none waits for the network (except
/// `flush`) and none fails: what cannot be queued or sent is dropped and counted.
class ProductAnalytics {
public:
    /// A client that is not set up: it drops what it is given until `setup`.
    ProductAnalytics();
    ~ProductAnalytics();
    ProductAnalytics(const ProductAnalytics&) = delete;
    ProductAnalytics& operator=(const ProductAnalytics&) = delete;

    /// The process-wide client; never destroyed.
    static ProductAnalytics& shared();

    /// Sets the client up. Only the first call counts; later ones return false and change nothing.
    bool setup(Configuration configuration);
    /// Records the event `event` with its properties (none stays none).
    void capture(const std::string& event, const std::optional<Properties>& properties = {});
    /// Sets properties on the person these records are about.
    void setPersonProperties(const Properties& properties);
    /// Records an error-level exception of type `kind` with `message`, plus `properties`.
    void captureException(const std::string& kind, const std::string& message,
                          const Properties& properties = {});
    /// Records an error-level exception from a C++ exception (its type name and `what()`).
    void captureException(const std::exception& error, const Properties& properties = {});
    /// Records a view of the screen `name`.
    void screen(const std::string& name, const std::optional<Properties>& properties = {});
    /// Sends what is queued and waits up to `timeout` for it; true when all of it was settled.
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Records queued, sent and dropped so far.
    net::BatchStats stats() const;
    /// The configuration given to `setup`, or nothing before it.
    std::optional<Configuration> configuration() const;
    /// The identifier sent as "distinct_id".
    std::string distinctID() const;

private:
    void record(const std::string& event, nlohmann::json properties);
    void sendBatch(std::vector<nlohmann::json>& batch) const;
    static void reportUncaught();

    mutable std::mutex mutex_;
    std::optional<Configuration> configuration_;
    std::string distinctID_;
    std::unique_ptr<net::BatchSender> sender_; // set once, by setup
    std::uint64_t droppedUnconfigured_ = 0;
};

} // namespace analytics
