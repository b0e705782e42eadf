/*
 * Collects events and user properties as JSON records and posts them in batches to a configured
 * endpoint. logEvent and setUserProperty tag each record with its type, enqueue hands it to the
 * batch sender, and the sender calls sendBatch, which sorts the records by that tag into one
 * request. Until configure has run, records are dropped and counted. The mutex guards the
 * settings, the sender pointer and the drop count. The Analytics functions at the end forward to
 * the default app's client.
 */
#include "platform/backend/analytics.h"

#include "platform/backend/backend_app.h"
#include "platform/backend/net/http_client.h"
#include "platform/backend/net/identifiers.h"

namespace backend {

namespace {
constexpr std::size_t maxAnalyticsReplyBytes = 1 << 20;
}

// A new random identifier for each client object; it goes out with every batch as
// "app_instance_id".
AnalyticsClient::AnalyticsClient() : appInstanceID_(net::randomUUID()) {}

AnalyticsClient::AnalyticsClient(AnalyticsSettings settings) : AnalyticsClient() {
    configure(std::move(settings));
}

AnalyticsClient::~AnalyticsClient() {
    // The sender's thread calls sendBatch, which reads settings_: stop it first.
    std::unique_ptr<net::BatchSender> sender;
    {
        std::lock_guard lock(mutex_);
        sender = std::move(sender_);
    }
    // Done outside the lock, so that stopping the sender does not block threads that need mutex_.
    sender.reset();
}

bool AnalyticsClient::configure(AnalyticsSettings settings) {
    std::lock_guard lock(mutex_);
    // Only the first configuration counts. sendBatch reads settings_ without the lock, so they
    // must not change once the sender exists.
    if (settings_)
        return false;
    // Taken before settings is moved from on the next line.
    const net::BatchOptions batching = settings.batching;
    settings_ = std::move(settings);
    sender_ = std::make_unique<net::BatchSender>(
        [this](std::vector<nlohmann::json>& batch) { sendBatch(batch); }, batching);
    return true;
}

void AnalyticsClient::logEvent(const std::string& name,
                               const std::optional<Parameters>& parameters) {
    nlohmann::json record = {
        {"type", "event"}, {"name", name}, {"timestamp_micros", net::nowMicroseconds()}};
    // Without parameters the "params" key is left out altogether rather than sent as null.
    if (parameters)
        record["params"] = net::toJSON(*parameters);
    enqueue(std::move(record));
}

void AnalyticsClient::setUserProperty(const std::optional<std::string>& value,
                                      const std::string& name) {
    // An absent value is sent as an explicit JSON null, which keeps it distinct from an empty
    // string.
    nlohmann::json record = {{"type", "user_property"},
                             {"name", name},
                             {"value", value ? nlohmann::json(*value) : nlohmann::json(nullptr)},
                             {"timestamp_micros", net::nowMicroseconds()}};
    enqueue(std::move(record));
}

void AnalyticsClient::enqueue(nlohmann::json record) {
    net::BatchSender* sender = nullptr;
    {
        std::lock_guard lock(mutex_);
        // An empty endpoint drops the record here. An empty API key does not; it only leaves out a
        // header in sendBatch.
        if (!settings_ || settings_->endpoint.empty() || !sender_) {
            ++droppedUnconfigured_;
            return;
        }
        sender = sender_.get();
    }
    // The sender outlives every caller that may still log: it is released only on destruction.
    sender->enqueue(std::move(record));
}

bool AnalyticsClient::flush(std::chrono::milliseconds timeout) {
    net::BatchSender* sender = nullptr;
    {
        std::lock_guard lock(mutex_);
        sender = sender_.get();
    }
    // True at once when there is no sender, since nothing can be queued then.
    return sender == nullptr || sender->flush(timeout);
}

net::BatchStats AnalyticsClient::stats() const {
    std::lock_guard lock(mutex_);
    net::BatchStats stats = sender_ ? sender_->stats() : net::BatchStats{};
    // Records turned away by enqueue never reach the sender's own count, so they are added here.
    stats.dropped += droppedUnconfigured_;
    return stats;
}

void AnalyticsClient::sendBatch(std::vector<nlohmann::json>& batch) const {
    // settings_ is written once, before the sender that calls this exists.
    const AnalyticsSettings& settings = *settings_;
    nlohmann::json events = nlohmann::json::array();
    nlohmann::json properties = nlohmann::json::array();
    for (nlohmann::json& record : batch) {
        // "type" serves only to pick the array and is erased before sending: two events and one
        // user property become arrays of two and one, each in queue order.
        const bool isEvent = record["type"] == "event";
        record.erase("type");
        (isEvent ? events : properties).push_back(std::move(record));
    }
    const nlohmann::json body = {{"app_id", settings.appID},
                                 {"app_instance_id", appInstanceID_},
                                 {"sent_at_micros", net::nowMicroseconds()},
                                 {"events", std::move(events)},
                                 {"user_properties", std::move(properties)}};
    net::HttpRequest request;
    request.method = "POST";
    request.url = settings.endpoint;
    request.headers = {{"Content-Type", "application/json"}};
    if (!settings.apiKey.empty())
        request.headers.emplace_back("X-Api-Key", settings.apiKey);
    // Invalid UTF-8 in a name or value is replaced rather than losing the whole batch.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.connectTimeout = settings.connectTimeout;
    request.totalTimeout = settings.requestTimeout;
    request.maxResponseBytes = maxAnalyticsReplyBytes;
    const net::HttpResponse response = net::perform(request);
    // Any status outside 200 to 299 becomes an exception, the only sign of failure this function
    // gives the sender.
    if (response.status < 200 || response.status > 299) {
        throw net::HttpError(net::HttpError::Kind::transport,
                             "analytics batch refused with HTTP status " +
                                 std::to_string(response.status));
    }
}

// Shares the queue and settings of the default app's client, so records logged before that client
// is configured are dropped.
void Analytics::logEvent(const std::string& name, const std::optional<Parameters>& parameters) {
    BackendApp::defaultApp().analytics().logEvent(name, parameters);
}

void Analytics::setUserProperty(const std::optional<std::string>& value, const std::string& name) {
    BackendApp::defaultApp().analytics().setUserProperty(value, name);
}

bool Analytics::flush(std::chrono::milliseconds timeout) {
    return BackendApp::defaultApp().analytics().flush(timeout);
}

} // namespace backend
