/*
 * Drives an analytics client against local HTTP servers and checks what it posts, what it counts
 * as sent or dropped, and how its configuration loads. Calls on the client queue records, flush
 * pushes them out, and only then do the tests read the server's requests or the client's counters.
 * Separate cases cover failed delivery and an uncaught exception, the latter in a child process
 * because it ends the program.
 */
#include "platform/analytics/product_analytics.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <set>
#include <thread>

namespace {

using analytics::Configuration;
using analytics::ProductAnalytics;
using analytics::Properties;
using nlohmann::json;
using vx::testing::HttpResponse;
using vx::testing::HttpServer;
using namespace std::chrono_literals;

constexpr const char* projectKey = "phx_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";

Configuration configurationFor(std::string host) {
    Configuration configuration(projectKey, std::move(host));
    configuration.connectTimeout = 5s;
    configuration.requestTimeout = 10s;
    configuration.batching.interval = 1h; // tests send by flushing
    // Well above the largest test, which queues 8 * 40 = 320 records, so a full batch does not
    // trigger sending before the flush.
    configuration.batching.maxBatch = 1000;
    return configuration;
}

// Every record the server received, in order.
std::vector<json> received(const HttpServer& server) {
    // Flattens the batches, so callers need not know how many requests the records were split
    // over.
    std::vector<json> records;
    for (const auto& request : server.requests()) {
        const json body = json::parse(request.body);
        for (const json& record : body["batch"])
            records.push_back(record);
    }
    return records;
}

class ProductAnalyticsTest : public ::testing::Test {
protected:
    // Declared before the client, so it is destroyed after it and still answers anything the
    // client sends while shutting down.
    HttpServer server{[](const auto&) { return HttpResponse::text(200, R"({"status": 1})"); }};
    ProductAnalytics client;
    // The host carries a path and a trailing slash; the first test expects these to be joined as
    // /ingest/batch/ with no doubled slash. A failed assertion here keeps the test body from
    // running.
    void SetUp() override { ASSERT_TRUE(client.setup(configurationFor(server.url("/ingest/")))); }
};

TEST_F(ProductAnalyticsTest, SendsEachKindOfRecordInOneBatch) {
    client.capture("remote_inpaint_failed");
    client.capture("photo_saved", Properties{{"method", "new_today"}, {"count", 2}});
    client.setPersonProperties({{"photo_permissions", "limited"}});
    client.captureException("GeneralError", "Could not convert CIImage to CGImage",
                            {{"message", "Could not convert CIImage to CGImage"}});
    client.screen("Confirm erase");
    ASSERT_TRUE(client.flush(5s));

    // A single request for five calls shows that they were queued and sent together.
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/ingest/batch/");
    EXPECT_EQ(request.header("content-type"), "application/json");
    const json body = json::parse(request.body);
    EXPECT_EQ(body["api_key"], projectKey);

    const json& batch = body["batch"];
    ASSERT_EQ(batch.size(), 5u);
    const std::regex isoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    // A set folds duplicates, so a size of 5 means that no two records share an id.
    std::set<std::string> uuids;
    for (const json& record : batch) {
        EXPECT_EQ(record["distinct_id"], client.distinctID());
        EXPECT_TRUE(std::regex_match(record["timestamp"].get<std::string>(), isoTime));
        uuids.insert(record["uuid"].get<std::string>());
    }
    EXPECT_EQ(uuids.size(), 5u);

    EXPECT_EQ(batch[0]["event"], "remote_inpaint_failed");
    EXPECT_EQ(batch[0]["properties"], json::object());
    EXPECT_EQ(batch[1]["properties"], json({{"method", "new_today"}, {"count", 2}}));
    // The comparison above treats 2 and 2.0 as equal, so the integer type needs its own check.
    EXPECT_TRUE(batch[1]["properties"]["count"].is_number_integer());
    EXPECT_EQ(batch[2]["event"], "$set");
    EXPECT_EQ(batch[2]["properties"]["$set"], json({{"photo_permissions", "limited"}}));
    EXPECT_EQ(batch[3]["event"], "$exception");
    const json& exception = batch[3]["properties"];
    // An exception reported by hand is an "error"; the uncaught one in the last test is "fatal".
    EXPECT_EQ(exception["$exception_level"], "error");
    EXPECT_EQ(exception["message"], "Could not convert CIImage to CGImage");
    EXPECT_EQ(exception["$exception_list"],
              json::array(
                  {{{"type", "GeneralError"}, {"value", "Could not convert CIImage to CGImage"}}}));
    EXPECT_EQ(batch[4]["event"], "$screen");
    EXPECT_EQ(batch[4]["properties"]["$screen_name"], "Confirm erase");
}

TEST_F(ProductAnalyticsTest, ACppExceptionIsReportedByItsTypeAndMessage) {
    client.captureException(std::out_of_range("index 7"), {{"where", "thumbnails"}});
    ASSERT_TRUE(client.flush(5s));
    const json properties = received(server).at(0)["properties"];
    // Expects the readable qualified name, without mangling or a standard library's inner
    // namespace.
    EXPECT_EQ(properties["$exception_list"][0]["type"], "std::out_of_range");
    EXPECT_EQ(properties["$exception_list"][0]["value"], "index 7");
    EXPECT_EQ(properties["where"], "thumbnails");
}

TEST_F(ProductAnalyticsTest, CallsFromManyThreadsEachArriveOnce) {
    constexpr int threads = 8;
    constexpr int perThread = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The index t is captured by value because the loop goes on changing it while the thread
        // runs. The references stay valid because the threads are joined before the test returns.
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                client.capture("e", Properties{{"thread", t}, {"i", i}});
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    // Flushing after the joins means every capture call has returned, so none can arrive too late
    // to be counted.
    ASSERT_TRUE(client.flush(5s));

    // A lost record makes the set smaller than 320. A repeated one would vanish in it, so the
    // client's own sent count is compared as well.
    std::set<std::pair<int, int>> seen;
    for (const json& record : received(server)) {
        seen.emplace(record["properties"]["thread"].get<int>(),
                     record["properties"]["i"].get<int>());
    }
    EXPECT_EQ(seen.size(), std::size_t{threads * perThread});
    EXPECT_EQ(client.stats().sent, std::uint64_t{threads * perThread});
}

TEST_F(ProductAnalyticsTest, SetupCountsOnce) {
    // A second setup returns false and leaves the first configuration in force, as the key below
    // shows.
    EXPECT_FALSE(client.setup(Configuration("other", "http://127.0.0.1:1")));
    EXPECT_EQ(client.configuration()->projectKey, projectKey);
    // configurationFor leaves these two switches alone, so their values here are the defaults.
    EXPECT_FALSE(client.configuration()->captureScreenViews);
    EXPECT_TRUE(client.configuration()->captureUncaughtErrors);
}

TEST(ProductAnalytics, RecordsThatCannotBeSentAreDroppedAndCounted) {
    // Nothing listens on this port, so the connection is refused at once instead of timing out.
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(vx::testing::unusedLoopbackPort());
    HttpServer failing([](const auto&) { return HttpResponse::text(503, ""); });
    HttpResponse slow;
    // Longer than both the 200 ms request time-out and the 5 s flush below, so only the request
    // time-out can let that case finish in time.
    slow.delay = 30s;
    HttpServer hanging([&](const auto&) { return slow; });
    struct Case {
        const char* name;
        // Empty means that setup is not called at all, which differs from a setup with an empty
        // host or key.
        std::optional<Configuration> configuration;
    };
    Configuration timingOut = configurationFor(hanging.url());
    timingOut.requestTimeout = 200ms;
    const Case cases[] = {
        {"not set up", std::nullopt},
        {"no host", configurationFor("")},
        {"no key", Configuration("", failing.url())},
        {"connection refused", configurationFor(refused)},
        {"service error", configurationFor(failing.url())},
        {"time-out", timingOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProductAnalytics client;
        if (c.configuration)
            client.setup(*c.configuration);
        client.capture("a");
        client.screen("Settings");
        client.setPersonProperties({{"k", "v"}});
        // Flush returns true although nothing was delivered, so its result says nothing about
        // delivery; the counters do. Each of the three calls must be counted as dropped, whatever
        // the cause.
        EXPECT_TRUE(client.flush(5s));
        EXPECT_EQ(client.stats().sent, 0u);
        EXPECT_EQ(client.stats().dropped, 3u);
    }
}

TEST(ProductAnalytics, ConfigurationFiles) {
    vx::testing::TempDir folder;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is loaded.
    std::ofstream(folder / "good.json")
        << R"({"project_key": "k", "host": "https://eu.example.com"})";
    std::ofstream(folder / "bad.json") << R"({"project_key": 12})";
    std::ofstream(folder / "ftp.json") << R"({"project_key": "secret-key", "host": "ftp://x"})";
    const Configuration good = Configuration::load(folder / "good.json");
    EXPECT_EQ(good.projectKey, "k");
    EXPECT_EQ(good.host, "https://eu.example.com");
    EXPECT_FALSE(good.captureScreenViews);
    EXPECT_TRUE(good.captureUncaughtErrors);
    EXPECT_THROW(Configuration::load(folder / "bad.json"), analytics::ConfigurationError);
    EXPECT_THROW(Configuration::load(folder / "absent.json"), analytics::ConfigurationError);
    try {
        Configuration::load(folder / "ftp.json");
        ADD_FAILURE() << "loaded";
    } catch (const analytics::ConfigurationError& error) {
        // The error text may end up in logs, so it must not repeat the key from the rejected file.
        EXPECT_EQ(std::string(error.what()).find("secret-key"), std::string::npos);
    }
    // Loads the real resource file, so a host added to it makes this test fail.
    const Configuration shipped =
        Configuration::load(std::filesystem::path(VX_RESOURCES_DIR) / "ProductAnalytics.json");
    EXPECT_TRUE(shipped.host.empty()) << "no service is reachable from here";
}

// The shared client reports an uncaught exception before the process ends.
TEST(ProductAnalyticsDeathTest, AnUncaughtExceptionIsReportedBeforeTheProcessEnds) {
    // This style runs the test binary again for the child instead of only forking, which matters
    // because the statement starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            HttpServer server([](const vx::testing::HttpRequest& request) {
                const json record = json::parse(request.body)["batch"][0];
                // The server lives in the dying child, so its requests cannot be inspected from
                // the parent. Writing them to stderr passes them on, as EXPECT_DEATH matches its
                // pattern against that output.
                std::cerr << "received " << record["event"].get<std::string>() << " "
                          << record["properties"]["$exception_level"].get<std::string>() << " "
                          << record["properties"]["$exception_list"][0]["value"].get<std::string>()
                          << std::endl;
                return HttpResponse::text(200, "{}");
            });
            ProductAnalytics::shared().setup(configurationFor(server.url()));
            std::thread([]() noexcept(false) {
                // An exception leaving a thread's function calls std::terminate, so the report
                // must reach the server during termination, before the process is gone.
                throw std::runtime_error("lost the photo");
            }).join();
        },
        "received \\$exception fatal lost the photo");
}

} // namespace
