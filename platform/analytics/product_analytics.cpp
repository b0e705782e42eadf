/*
 * Turns events, person properties, screen views and exceptions into JSON records and posts them in
 * batches over HTTP. The recording calls all end in record, which stamps a record and queues it
 * with the batch sender; the sender calls back into sendBatch to deliver. Setup must come first,
 * since whatever is recorded before it is only counted as dropped. One mutex guards the
 * configuration, identifier, sender pointer and drop count, and is released before records are
 * queued or flushed. The shared client can also hook process termination to report a fatal
 * exception.
 */
#include "platform/analytics/product_analytics.h"

#include "platform/backend/net/http_client.h"
#include "platform/backend/net/identifiers.h"
#include "platform/backend/net/json_file.h"

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace analytics {

namespace {

// 1 << 20 is 1,048,576 bytes. sendBatch looks only at the status of a reply, so its body merely
// needs a bound.
constexpr std::size_t maxReplyBytes = 1 << 20;
// How long a dying process waits for its last report to go out.
constexpr std::chrono::milliseconds uncaughtFlushTimeout{2'000};

// What std::set_terminate returned in setup, kept so that reportUncaught can pass control on; null
// means there is nothing to call.
std::terminate_handler previousTerminateHandler = nullptr;

// Gives a readable type name, such as "std::runtime_error" for "St13runtime_error", and falls back
// to the raw name when demangling fails. The demangler allocates its result with malloc, hence
// std::free, which also accepts the null left by a failure.
std::string typeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : type.name();
    std::free(demangled);
    return name;
}

// The reserved "$exception_" keys are written after the caller's properties, so they win over a
// property of the same name.
nlohmann::json exceptionProperties(const std::string& kind, const std::string& message,
                                   const char* level, bool handled, const Properties& properties) {
    nlohmann::json object = net::toJSON(properties);
    object["$exception_level"] = level;
    object["$exception_handled"] = handled;
    object["$exception_list"] = nlohmann::json::array({{{"type", kind}, {"value", message}}});
    return object;
}

// Strips every trailing slash first, so a host ending in "//" still gets exactly one before
// "batch/".
std::string batchURL(std::string host) {
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host + "/batch/";
}

} // namespace

Configuration Configuration::load(const std::filesystem::path& file) {
    try {
        const nlohmann::json root = net::readJSONObjectFile(file);
        Configuration configuration(net::stringEntry(root, "project_key", file),
                                    net::stringEntry(root, "host", file));
        const std::string scheme = net::urlScheme(configuration.host);
        // An empty host skips the scheme check because it is a valid setting: record then drops
        // everything.
        if (!configuration.host.empty() && scheme != "https" && scheme != "http") {
            throw ConfigurationError("The product-analytics configuration " + file.string() +
                                     ": \"host\" must be an http(s) URL");
        }
        // Errors of the JSON reader are rethrown as ConfigurationError, so that callers have one
        // type to catch for a bad file.
        return configuration;
    } catch (const net::JSONFileError& error) {
        throw ConfigurationError(std::string("The product-analytics configuration: ") +
                                 error.what());
    }
}

// The random identifier stands unless setup brings a non-empty one.
ProductAnalytics::ProductAnalytics() : distinctID_(net::randomUUID()) {}

ProductAnalytics::~ProductAnalytics() {
    // The sender's thread reads configuration_: stop it before the rest goes.
    std::unique_ptr<net::BatchSender> sender;
    {
        std::lock_guard lock(mutex_);
        sender = std::move(sender_);
    }
    // Runs with mutex_ free, so that stopping the sender cannot hold up a thread waiting for the
    // lock.
    sender.reset();
}

ProductAnalytics& ProductAnalytics::shared() {
    // Never destroyed: any thread may still report while static destructors run.
    static ProductAnalytics* client = new ProductAnalytics();
    return *client;
}

bool ProductAnalytics::setup(Configuration configuration) {
    bool installHandler = false;
    {
        std::lock_guard lock(mutex_);
        if (configuration_)
            return false;
        if (!configuration.distinctID.empty())
            distinctID_ = configuration.distinctID;
        // Copied out before the configuration is moved from below. configuration_ has to be filled
        // before the sender is built, as sendBatch reads it without the lock.
        const net::BatchOptions batching = configuration.batching;
        // The terminate handler has no client of its own and reports through shared(), so another
        // client must not install it.
        installHandler = configuration.captureUncaughtErrors && this == &shared();
        configuration_ = std::move(configuration);
        sender_ = std::make_unique<net::BatchSender>(
            [this](std::vector<nlohmann::json>& batch) { sendBatch(batch); }, batching);
    }
    // Reached at most once, because only the first setup of the shared client gets here. A second
    // installation would record reportUncaught as its own predecessor and make it call itself
    // without end.
    if (installHandler)
        previousTerminateHandler = std::set_terminate(&ProductAnalytics::reportUncaught);
    return true;
}

void ProductAnalytics::capture(const std::string& event,
                               const std::optional<Properties>& properties) {
    record(event, properties ? net::toJSON(*properties) : nlohmann::json::object());
}

void ProductAnalytics::setPersonProperties(const Properties& properties) {
    // The double braces build an object with one pair; single braces would build a two-element
    // array.
    record("$set", {{"$set", net::toJSON(properties)}});
}

void ProductAnalytics::captureException(const std::string& kind, const std::string& message,
                                        const Properties& properties) {
    record("$exception", exceptionProperties(kind, message, "error", true, properties));
}

void ProductAnalytics::captureException(const std::exception& error, const Properties& properties) {
    // typeid on a reference to a polymorphic class gives the dynamic type, so a std::out_of_range
    // passed as std::exception is still reported as std::out_of_range.
    captureException(typeName(typeid(error)), error.what(), properties);
}

void ProductAnalytics::screen(const std::string& name,
                              const std::optional<Properties>& properties) {
    nlohmann::json object = properties ? net::toJSON(*properties) : nlohmann::json::object();
    // Set last, so it replaces a caller's property of the same name.
    object["$screen_name"] = name;
    record("$screen", std::move(object));
}

void ProductAnalytics::record(const std::string& event, nlohmann::json properties) {
    net::BatchSender* sender = nullptr;
    std::string distinctID;
    {
        std::lock_guard lock(mutex_);
        if (!configuration_ || configuration_->projectKey.empty() || configuration_->host.empty() ||
            !sender_) {
            ++droppedUnconfigured_;
            return;
        }
        // The raw pointer stays valid after the lock is released because sender_ is set once and
        // given up only in the destructor. Callers must therefore be done before the client is
        // destroyed.
        sender = sender_.get();
        distinctID = distinctID_;
    }
    // The time of recording, not of sending: a wait in the queue shifts "sent_at" but not
    // "timestamp".
    const std::int64_t now = net::nowMicroseconds();
    sender->enqueue({{"event", event},
                     {"distinct_id", std::move(distinctID)},
                     {"properties", std::move(properties)},
                     {"timestamp", net::iso8601(now)},
                     {"uuid", net::randomUUID()}});
}

bool ProductAnalytics::flush(std::chrono::milliseconds timeout) {
    net::BatchSender* sender = nullptr;
    {
        std::lock_guard lock(mutex_);
        sender = sender_.get();
    }
    // Without a sender nothing was ever queued, so there is nothing to wait for and the answer is
    // true.
    return sender == nullptr || sender->flush(timeout);
}

net::BatchStats ProductAnalytics::stats() const {
    std::lock_guard lock(mutex_);
    net::BatchStats stats = sender_ ? sender_->stats() : net::BatchStats{};
    // Adds the records refused before they reached a queue: 3 before setup and 2 dropped by the
    // sender give 5.
    stats.dropped += droppedUnconfigured_;
    return stats;
}

std::optional<Configuration> ProductAnalytics::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

std::string ProductAnalytics::distinctID() const {
    std::lock_guard lock(mutex_);
    return distinctID_;
}

void ProductAnalytics::sendBatch(std::vector<nlohmann::json>& batch) const {
    // configuration_ is written once, before the sender that calls this exists.
    const Configuration& configuration = *configuration_;
    nlohmann::json records = nlohmann::json::array();
    // Records are moved rather than copied, which leaves the elements of batch emptied.
    for (nlohmann::json& item : batch)
        records.push_back(std::move(item));
    const nlohmann::json body = {{"api_key", configuration.projectKey},
                                 {"sent_at", net::iso8601(net::nowMicroseconds())},
                                 {"batch", std::move(records)}};
    net::HttpRequest request;
    request.method = "POST";
    request.url = batchURL(configuration.host);
    request.headers = {{"Content-Type", "application/json"}};
    // Invalid UTF-8 in a name or value is replaced rather than losing the whole batch.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.connectTimeout = configuration.connectTimeout;
    request.totalTimeout = configuration.requestTimeout;
    request.maxResponseBytes = maxReplyBytes;
    const net::HttpResponse response = net::perform(request);
    // Throwing is how this function tells the sender of a failure, so a refusal such as 429 must
    // not return normally.
    if (response.status < 200 || response.status > 299) {
        throw net::HttpError(net::HttpError::Kind::transport,
                             "analytics batch refused with HTTP status " +
                                 std::to_string(response.status));
    }
}

void ProductAnalytics::reportUncaught() {
    static std::atomic<bool> reported{false};
    // Only the first entry reports. A second thread that terminates, or a failure inside the
    // report itself, goes straight on to the previous handler.
    if (!reported.exchange(true)) {
        std::string kind = "unknown";
        std::string message = "An exception of an unknown type was not caught";
        // Null when the process terminates without an active exception, for instance on destroying
        // a joinable thread; the default texts then stand.
        if (std::exception_ptr current = std::current_exception()) {
            try {
                // Rethrowing is the way to reach the type and message behind an exception_ptr.
                std::rethrow_exception(current);
            } catch (const std::exception& error) {
                kind = typeName(typeid(error));
                message = error.what();
            } catch (...) {
            }
        }
        ProductAnalytics& client = shared();
        client.record("$exception", exceptionProperties(kind, message, "fatal", false, {}));
        // The queue is emptied by a background thread that ends with the process, so the report
        // has to be waited for here.
        client.flush(uncaughtFlushTimeout);
    }
    if (previousTerminateHandler != nullptr)
        previousTerminateHandler();
    // A terminate handler must not return; this covers both a missing previous handler and one
    // that comes back.
    std::abort();
}

} // namespace analytics
