/*
 * Drives the analytics client and the backend app against loopback HTTP servers, then checks the
 * requests that arrived and the client's sent and dropped counts. Events and user properties go
 * into a queue, a sender posts them as one JSON batch, and flush() waits until the queue has been
 * dealt with, so assertions on requests or counts mostly follow a flush. The later tests cover
 * configuration: an app takes its settings from the first file it is given, and functions and
 * analytics both read from that app. One of them uses process-wide state, so it depends on nothing
 * else having configured the default app before it.
 */
#include "platform/backend/analytics.h"
#include "platform/backend/backend_app.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <condition_variable>
#include <fstream>
#include <future>
#include <gtest/gtest.h>

namespace {

using backend::AnalyticsClient;
using backend::BackendApp;
using backend::Parameters;
using nlohmann::json;
using vx::testing::HttpResponse;
using vx::testing::HttpServer;
using namespace std::chrono_literals;

// An empty endpoint is accepted here and gives a client that drops what it is given. The one-hour
// interval keeps the timer from splitting a batch in the middle of a test.
backend::AnalyticsSettings settingsFor(std::string endpoint) {
    backend::AnalyticsSettings settings;
    settings.endpoint = std::move(endpoint);
    settings.apiKey = "analytics-key-77";
    settings.appID = "1:42:ios:abc";
    settings.connectTimeout = 5s;
    settings.requestTimeout = 10s;
    settings.batching.interval = 1h; // tests send by flushing
    return settings;
}

TEST(BackendAnalytics, BatchesEventsAndUserPropertiesWithTheirTypes) {
    // An empty 204 counts as delivery, as the sent count at the end of the test shows.
    HttpServer server([](const auto&) { return HttpResponse::text(204, ""); });
    AnalyticsClient client(settingsFor(server.url("/v1/collect")));
    client.logEvent("remote_inpaint_failed");
    client.logEvent(
        "photo_saved",
        Parameters{{"reason", "background"}, {"count", 3}, {"seconds", 1.5}, {"first", true}});
    client.setUserProperty("authorized", "photo_permissions");
    // A property without a value still travels as a record, with JSON null as its value, instead
    // of being left out of the batch.
    client.setUserProperty(std::nullopt, "user_intent");
    ASSERT_TRUE(client.flush(5s));

    // Two events and two properties share a single POST, so the batch is formed across both kinds
    // of record.
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/collect");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("x-api-key"), "analytics-key-77");

    const json body = json::parse(request.body);
    EXPECT_EQ(body["app_id"], "1:42:ios:abc");
    EXPECT_EQ(body["app_instance_id"], client.appInstanceID());
    ASSERT_EQ(body["events"].size(), 2u);
    EXPECT_EQ(body["events"][0]["name"], "remote_inpaint_failed");
    EXPECT_FALSE(body["events"][0].contains("params")) << "no parameters stay no parameters";
    const json& params = body["events"][1]["params"];
    EXPECT_EQ(params,
              json({{"reason", "background"}, {"count", 3}, {"seconds", 1.5}, {"first", true}}));
    // The equality above cannot prove this, because nlohmann::json compares an integer 3 and a
    // float 3.0 as equal.
    EXPECT_TRUE(params["count"].is_number_integer()) << "an integer stays an integer";
    EXPECT_TRUE(params["first"].is_boolean());
    // Less-or-equal, since two events logged back to back may fall in the same microsecond.
    EXPECT_LE(body["events"][0]["timestamp_micros"].get<std::int64_t>(),
              body["events"][1]["timestamp_micros"].get<std::int64_t>());

    ASSERT_EQ(body["user_properties"].size(), 2u);
    EXPECT_EQ(body["user_properties"][0]["name"], "photo_permissions");
    EXPECT_EQ(body["user_properties"][0]["value"], "authorized");
    EXPECT_TRUE(body["user_properties"][1]["value"].is_null());

    const auto stats = client.stats();
    // Counts are per record, not per request: two events plus two properties make 4 from one POST.
    EXPECT_EQ(stats.sent, 4u);
    EXPECT_EQ(stats.dropped, 0u);
}

TEST(BackendAnalytics, RecordsThatCannotBeSentAreDroppedAndCounted) {
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(vx::testing::unusedLoopbackPort()) + "/collect";
    HttpServer refusing([](const auto&) { return HttpResponse::text(500, "{}"); });
    HttpResponse slow = HttpResponse::text(200, "{}");
    slow.delay = 30s; // cut short when the server goes
    // The handler refers to slow, which is declared earlier and therefore outlives the server's
    // threads.
    HttpServer hanging([&](const auto&) { return slow; });
    backend::AnalyticsSettings timingOut = settingsFor(hanging.url("/c"));
    // Far below the 30 s delay so the request fails by time-out, and far below the 5 s flush so
    // the flush sees the failure happen.
    timingOut.requestTimeout = 200ms;
    struct Case {
        const char* name;
        // A factory delays construction until the loop, so each client is built, used and
        // destroyed under its own trace name.
        std::function<std::unique_ptr<AnalyticsClient>()> make;
    };
    const Case cases[] = {
        {"not configured", [] { return std::make_unique<AnalyticsClient>(); }},
        {"no endpoint", [] { return std::make_unique<AnalyticsClient>(settingsFor("")); }},
        {"connection refused",
         [&] { return std::make_unique<AnalyticsClient>(settingsFor(refused)); }},
        {"service error",
         [&] { return std::make_unique<AnalyticsClient>(settingsFor(refusing.url("/c"))); }},
        {"time-out", [&] { return std::make_unique<AnalyticsClient>(timingOut); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = c.make();
        client->logEvent("a");
        client->setUserProperty("v", "p");
        client->logEvent("b", Parameters{{"k", 1}});
        // True means that nothing is left waiting, not that anything arrived: all three records
        // are dropped here and the flush still succeeds.
        EXPECT_TRUE(client->flush(5s));
        const auto stats = client->stats();
        EXPECT_EQ(stats.sent, 0u);
        EXPECT_EQ(stats.dropped, 3u);
    }
}

// Holds the server's handler until opened; opens on destruction so a failing test cannot hang.
class Gate {
public:
    ~Gate() { open(); }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate ignores spurious wake-ups and lets a handler that arrives after open()
        // pass without sleeping.
        opened_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        // Changed under the mutex so that a waiter cannot test the flag, miss the notification and
        // then sleep. Nothing resets it, so later requests run straight through.
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// One record is in flight and three are queued, so of ten further events 10 - 3 = 7 are dropped.
// Once the gate opens, 1 + 3 = 4 are sent.
TEST(BackendAnalytics, LoggingNeverWaitsForTheNetworkAndAFullQueueDrops) {
    Gate gate;
    HttpServer server([&](const auto&) {
        gate.wait();
        return HttpResponse::text(200, "{}");
    });
    backend::AnalyticsSettings settings = settingsFor(server.url("/c"));
    // With batches of one, the first event is sent at once without a flush, which is what gets the
    // sender stuck in the handler.
    settings.batching.maxBatch = 1;
    settings.batching.maxQueued = 3;
    AnalyticsClient client(settings);

    client.logEvent("first");
    ASSERT_TRUE(server.waitForRequests(1, 5s)); // the sender is now stuck on the first batch
    // Logging runs on its own thread so that blocking shows up as a time-out. The check on it is
    // an EXPECT, so even a failure goes on to open the gate, which the future's destructor may
    // need in order to finish.
    auto logging = std::async(std::launch::async, [&] {
        for (int i = 0; i < 10; ++i)
            client.logEvent("more");
    });
    EXPECT_EQ(logging.wait_for(5s), std::future_status::ready) << "logging waited for the network";
    EXPECT_EQ(client.stats().dropped, 7u) << "three fit in the queue";
    gate.open();
    ASSERT_TRUE(client.flush(5s));
    EXPECT_EQ(client.stats().sent, 4u);
}

// The one test that uses the process-wide app: configured from a file, once.
TEST(BackendApp, TheDefaultAppIsConfiguredOnceFromItsFile) {
    HttpServer server([](const vx::testing::HttpRequest& request) {
        if (request.path == "/collect")
            return HttpResponse::text(200, "{}");
        return HttpResponse::text(200, R"({"result": "pong"})");
    });
    vx::testing::TempDir folder;
    // The temporary stream closes at the end of the statement, so the file is complete before
    // configure() reads it.
    std::ofstream(folder / "BackendService-Info.json")
        << json({{"project_id", "vestrix-app"},
                 {"api_key", "file-key"},
                 {"app_id", "app"},
                 {"functions_url_template", server.url("/{project}/{region}")},
                 {"analytics_endpoint", server.url("/collect")}})
               .dump();
    std::ofstream(folder / "Other.json") << json({{"project_id", "other"}}).dump();

    // Has to come before configure(), since the default app keeps its first configuration for the
    // rest of the process.
    EXPECT_EQ(BackendApp::defaultApp().options(), nullptr);
    EXPECT_TRUE(BackendApp::configure(folder / "BackendService-Info.json"));
    EXPECT_FALSE(BackendApp::configure(folder / "Other.json")) << "configured once";
    EXPECT_EQ(BackendApp::defaultApp().options()->projectID, "vestrix-app");

    auto& functions = backend::Functions::functions("us-central1");
    EXPECT_EQ(&functions, &backend::Functions::functions("us-central1"));
    // The call returns the unwrapped "result" value. It is synchronous, which is why the ping is
    // request 0 and the analytics batch request 1 below.
    EXPECT_EQ(functions.httpsCallable("ping").call(json::object()), "pong");
    backend::Analytics::logEvent("screen_view", Parameters{{"screen_name", "Confirm erase"}});
    backend::Analytics::setUserProperty("limited", "photo_permissions");
    ASSERT_TRUE(backend::Analytics::flush(5s));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/vestrix-app/us-central1/ping");
    const json batch = json::parse(requests[1].body);
    EXPECT_EQ(batch["events"][0]["params"]["screen_name"], "Confirm erase");
    EXPECT_EQ(batch["user_properties"][0]["value"], "limited");
}

TEST(BackendApp, AnUnusableFileLeavesTheAppUnconfiguredWithTheReason) {
    vx::testing::TempDir folder;
    std::ofstream(folder / "broken.json") << "{ not json";
    std::ofstream(folder / "good.json") << R"({"project_id": "p"})";
    BackendApp app;
    EXPECT_FALSE(app.configureWith(folder / "broken.json"));
    // A valid file does not rescue an app whose first attempt failed, so options() stays null.
    EXPECT_FALSE(app.configureWith(folder / "good.json")) << "the first attempt settles it";
    EXPECT_EQ(app.options(), nullptr);
    try {
        backend::Functions::functions(app, "us-central1").httpsCallable("f").call(1);
        FAIL() << "the call succeeded";
    } catch (const backend::FunctionsError& error) {
        EXPECT_EQ(error.code(), backend::FunctionsErrorCode::failedPrecondition);
        // The reason for the failed load is kept and surfaces in later calls, naming the file that
        // could not be used.
        EXPECT_NE(std::string(error.what()).find("broken.json"), std::string::npos) << error.what();
    }
    app.analytics().logEvent("e");
    // No flush is needed: an unconfigured client counts the event as dropped straight away.
    EXPECT_EQ(app.analytics().stats().dropped, 1u);
}

} // namespace
