/*
 * Sends calls through the backend and product analytics adapters to a local HTTP server and checks
 * the JSON that arrives. Each test points a real client at the server, wraps it in an adapter,
 * makes several calls, flushes, and parses the body of the single request. The batching interval
 * is an hour, so the calls wait in the client until the flush and arrive together in call order.
 */
#include "app/services/analytics_adapters.h"
#include "platform/analytics/product_analytics.h"
#include "platform/backend/analytics.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using vx::testing::HttpResponse;
using vx::testing::HttpServer;
using namespace std::chrono_literals;

TEST(BackendAnalyticsAdapter, EventsPropertiesAndScreenViewsReachTheBackendEndpoint) {
    HttpServer server([](const auto&) { return HttpResponse::text(204, ""); });
    backend::AnalyticsSettings settings;
    settings.endpoint = server.url("/collect");
    settings.batching.interval = 1h; // sent by flushing
    backend::AnalyticsClient client(settings);
    vx::BackendAnalyticsAdapter adapter(client);

    adapter.logEvent("remote_inpaint_failed", std::nullopt);
    adapter.logEvent("photo_saved", vx::AnalyticsParameters{{"count", std::int64_t{2}}});
    adapter.logScreenView("Confirm erase");
    // The value comes first and the property name second: "limited" must arrive as the value of
    // "photo_permissions".
    adapter.setUserProperty("limited", "photo_permissions");
    ASSERT_TRUE(client.flush(5s));

    ASSERT_EQ(server.requestCount(), 1u);
    const json body = json::parse(server.requests()[0].body);
    // Four calls give three events, because the user property travels in its own "user_properties"
    // array.
    ASSERT_EQ(body["events"].size(), 3u);
    EXPECT_EQ(body["events"][0]["name"], "remote_inpaint_failed");
    EXPECT_FALSE(body["events"][0].contains("params"));
    EXPECT_EQ(body["events"][1]["params"], json({{"count", 2}}));
    // The JSON library treats 2 and 2.0 as equal, so the comparison above would also pass for a
    // floating-point count; this line pins the integer type.
    EXPECT_TRUE(body["events"][1]["params"]["count"].is_number_integer());
    EXPECT_EQ(body["events"][2]["name"], "screen_view");
    EXPECT_EQ(body["events"][2]["params"], json({{"screen_name", "Confirm erase"}}));
    ASSERT_EQ(body["user_properties"].size(), 1u);
    EXPECT_EQ(body["user_properties"][0]["name"], "photo_permissions");
    EXPECT_EQ(body["user_properties"][0]["value"], "limited");
}

TEST(ProductAnalyticsAdapter, ExceptionsEventsAndScreensReachTheProductEndpoint) {
    HttpServer server([](const auto&) { return HttpResponse::text(200, R"({"status": 1})"); });
    analytics::Configuration configuration("phx_test", server.url());
    configuration.batching.interval = 1h; // sent by flushing
    analytics::ProductAnalytics client;
    ASSERT_TRUE(client.setup(configuration));
    vx::ProductAnalyticsAdapter adapter(client);

    adapter.captureException(std::runtime_error("Data missing"), {{"message", "Data missing"}});
    adapter.capture("remote_inpaint_failed", std::nullopt);
    adapter.setPersonProperties({{"photo_permissions", "limited"}});
    adapter.screen("Confirm erase");
    ASSERT_TRUE(client.flush(5s));

    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/batch/");
    const json batch = json::parse(server.requests()[0].body)["batch"];
    // Here the person properties do take a place in the batch, as a "$set" event between the plain
    // event and the screen, so four calls give four records.
    ASSERT_EQ(batch.size(), 4u);
    EXPECT_EQ(batch[0]["event"], "$exception");
    EXPECT_EQ(batch[0]["properties"]["message"], "Data missing");
    EXPECT_EQ(batch[0]["properties"]["$exception_list"][0]["value"], "Data missing");
    EXPECT_EQ(batch[1]["event"], "remote_inpaint_failed");
    EXPECT_EQ(batch[2]["event"], "$set");
    EXPECT_EQ(batch[2]["properties"]["$set"], json({{"photo_permissions", "limited"}}));
    EXPECT_EQ(batch[3]["event"], "$screen");
    EXPECT_EQ(batch[3]["properties"]["$screen_name"], "Confirm erase");
}

} // namespace
