// The backend service's app analytics: named events with parameters and string user properties,
// queued without waiting and posted in batches from a background thread.
//
// On the wire: POST to the configured analytics endpoint, "Content-Type: application/json" and,
// when a key is configured, "X-Api-Key", with the body
//     {"app_id": …, "app_instance_id": …, "sent_at_micros": …,
//      "events": [{"name": …, "params": {…}, "timestamp_micros": …}, …],
//      "user_properties": [{"name": …, "value": "…" or null, "timestamp_micros": …}, …]}
// in the order the calls were made; "params" is absent for an event logged without parameters.
#pragma once

#include "platform/backend/net/batch_sender.h"
#include "platform/backend/net/value.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace backend {

/// One event parameter: a string, an integer, a floating-point number or a Boolean.
using Parameter = net::Value;
/// An event's parameters by name.
using Parameters = net::ValueMap;

/// Where and how a client sends.
struct AnalyticsSettings {
    /// The URL batches are posted to; empty drops every record.
    std::string endpoint;
    /// Sent as "X-Api-Key"; never logged.
    std::string apiKey;
    /// Sent as "app_id".
    std::string appID;
    /// Time allowed to connect.
    std::chrono::milliseconds connectTimeout{10'000};
    /// Time allowed for one batch.
    std::chrono::milliseconds requestTimeout{15'000};
    /// Queue and batch limits.
    net::BatchOptions batching;
};

/// An analytics client. The app uses the default app's (through `Analytics`); tests make their own.
///
/// THREAD-SAFETY: every method may be called from any thread. Logging never waits for the
/// network and never fails: records that cannot be queued or sent are dropped and counted.
class AnalyticsClient {
public:
    /// A client that is not configured yet: it drops what it is given until `configure`.
    AnalyticsClient();
    /// A configured client.
    explicit AnalyticsClient(AnalyticsSettings settings);
    ~AnalyticsClient();
    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;

    /// Sets where records go. Only the first call counts; later ones return false and change
    /// nothing.
    bool configure(AnalyticsSettings settings);
    /// Queues the event `name` with its parameters (none stays none).
    void logEvent(const std::string& name, const std::optional<Parameters>& parameters = {});
    /// Queues setting the user property `name` to `value`; no value clears the property.
    void setUserProperty(const std::optional<std::string>& value, const std::string& name);
    /// Sends what is queued and waits up to `timeout` for it; true when all of it was settled.
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Records queued, sent and dropped so far.
    net::BatchStats stats() const;
    /// The random identifier this client sends as "app_instance_id".
    const std::string& appInstanceID() const { return appInstanceID_; }

private:
    void enqueue(nlohmann::json record);
    void sendBatch(std::vector<nlohmann::json>& batch) const;

    const std::string appInstanceID_;
    mutable std::mutex mutex_;
    std::optional<AnalyticsSettings> settings_;
    std::unique_ptr<net::BatchSender> sender_; // set once, by configure
    std::uint64_t droppedUnconfigured_ = 0;
};

/// The default app's analytics (see BackendApp::configure).
class Analytics {
public:
    /// Logs an event on the default app's client.
    static void logEvent(const std::string& name, const std::optional<Parameters>& parameters = {});
    /// Sets a user property on the default app's client.
    static void setUserProperty(const std::optional<std::string>& value, const std::string& name);
    /// Flushes the default app's client.
    static bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));
};

} // namespace backend
