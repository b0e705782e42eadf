/*
 * Runs the real startup path from configuration files to HTTP requests. Two local servers stand
 * for the two services, and their addresses are written into JSON files that setup reads through a
 * bundle. One event and one error are then sent by the same calls the app uses, both clients are
 * flushed, and the received bodies are compared.
 */
#include "app/services/analytics_clients.h"
#include "app/services/firebase_analytics_logger.h"
#include "app/services/startup.h"
#include "platform/analytics/product_analytics.h"
#include "platform/backend/backend_app.h"
#include "platform/foundation/bundle.h"
#include "services/general_error.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using vx::testing::HttpResponse;
using vx::testing::HttpServer;
using namespace std::chrono_literals;

// The stream is a temporary, so the file is flushed and closed when the statement ends, before
// setup reads it.
void write(const std::filesystem::path& file, const json& contents) {
    std::ofstream(file) << contents.dump(2);
}

// The process-wide clients are set up once per process: this is the only test that does it.
TEST(SetUpAnalyticsAndBackend, WiresTheAppsAnalyticsToBothConfiguredServices) {
    HttpServer backendServer([](const auto&) { return HttpResponse::text(204, ""); });
    HttpServer productServer(
        [](const auto&) { return HttpResponse::text(200, R"({"status": 1})"); });
    vx::testing::TempDir resources;
    write(resources / "ProductAnalytics.json",
          {{"project_key", "phx_test_key"}, {"host", productServer.url()}});
    write(resources / "BackendService-Info.json",
          {{"project_id", "vestrix-test"},
           {"api_key", "k"},
           {"app_id", "app"},
           {"functions_url_template", backendServer.url("/{region}")},
           {"analytics_endpoint", backendServer.url("/collect")}});
    const foundation::Bundle bundle(resources.path());

    vx::setUpAnalyticsAndBackend(bundle);

    const auto configuration = analytics::ProductAnalytics::shared().configuration();
    ASSERT_TRUE(configuration.has_value());
    EXPECT_FALSE(configuration->captureScreenViews);
    EXPECT_TRUE(configuration->captureUncaughtErrors);
    // Setup must also have given the default backend app its options.
    ASSERT_NE(backend::BackendApp::defaultApp().options(), nullptr);

    // The event goes to both services, but the error reaches only the product service, hence one
    // backend event and two product events below.
    vx::FirebaseAnalyticsLogger().logEvent("remote_inpaint_failed");
    (void)vx::GeneralError::make("Data missing");
    ASSERT_TRUE(backend::Analytics::flush(5s));
    ASSERT_TRUE(analytics::ProductAnalytics::shared().flush(5s));
    // The installed clients are process-wide, so they are removed before the test ends.
    vx::installAnalyticsClients(nullptr, nullptr);

    ASSERT_EQ(backendServer.requestCount(), 1u);
    const json events = json::parse(backendServer.requests()[0].body)["events"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "remote_inpaint_failed");

    std::vector<std::string> productEvents;
    // Records are gathered across all requests, so the check does not depend on how the client
    // divided them into batches.
    for (const auto& request : productServer.requests()) {
        const json body = json::parse(request.body);
        for (const json& record : body["batch"])
            productEvents.push_back(record["event"]);
    }
    EXPECT_EQ(productEvents, (std::vector<std::string>{"remote_inpaint_failed", "$exception"}));
}

} // namespace
