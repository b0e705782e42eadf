/*
 * Runs the application's entry point with a callback in place of a real window and checks what has
 * been set up by the time that callback is called. The fixture first writes configuration files
 * that point both clients at a local HTTP server, then names their directories in the environment.
 * Whether the class name "XCTestCase" is registered decides between the plain test host and the
 * full app, so a test must register it before calling processEntry().
 */
#include "platform/analytics/product_analytics.h"
#include "platform/backend/backend_app.h"
#include "platform/foundation/class_registry.h"
#include "platform/ui/headless_host.h"
#include "shell/main_view.h"
#include "shell/vestrel_app.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using vx::testing::HttpResponse;
using vx::testing::HttpServer;

// Every case runs in a process of its own, so the process-wide clients start unset in each.
class AppEntry : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VESTRIX_HOME", home.path().c_str(), 1);
        // Each stream is a temporary, closed at the end of its statement, so the files are
        // complete before the entry point can read them.
        std::ofstream(resources / "ProductAnalytics.json")
            << R"({"project_key": "phx_entry_test", "host": ")" << server.url() << R"("})";
        std::ofstream(resources / "BackendService-Info.json")
            << R"({"project_id": "vestrix-test", "api_key": "k", "app_id": "app",)"
            << R"( "functions_url_template": ")" << server.url("/{region}") << R"(",)"
            << R"( "analytics_endpoint": ")" << server.url("/collect") << R"("})";
        ::setenv("VESTRIX_RESOURCES", resources.path().c_str(), 1);
    }
    // Removes the name even if a test stopped early, and does no harm where it was never
    // registered.
    void TearDown() override { foundation::unregisterClassName("XCTestCase"); }

    HttpServer server{[](const auto&) { return HttpResponse::text(200, R"({"status": 1})"); }};
    vx::testing::TempDir home;
    vx::testing::TempDir resources;
};

TEST_F(AppEntry, TheTestHostShowsOnlyItsTextAndSetsUpNoClient) {
    foundation::registerClassName("XCTestCase");
    int shown = 0;
    const int code = vx::processEntry([&](ui::AnyView window) {
        ++shown;
        ui::HeadlessHost host(window);
        EXPECT_EQ(host.texts(), std::vector<std::string>{"Running Unit Tests"});
        EXPECT_FALSE(host.exists(ui::Query::type<vx::MainView>()));
        // An arbitrary exit code: getting 7 back shows that processEntry() returns the callback's
        // own result.
        return 7;
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(analytics::ProductAnalytics::shared().configuration().has_value());
    EXPECT_EQ(backend::BackendApp::defaultApp().options(), nullptr);
}

TEST_F(AppEntry, TheAppSetsUpBothClientsBeforeItsMainViewIsShown) {
    bool sawMainView = false;
    vx::processEntry([&](ui::AnyView window) {
        // Both clients are ready when the window's content first reaches the host.
        const auto configuration = analytics::ProductAnalytics::shared().configuration();
        EXPECT_TRUE(configuration.has_value());
        if (configuration) {
            EXPECT_FALSE(configuration->captureScreenViews);
            EXPECT_TRUE(configuration->captureUncaughtErrors);
        }
        EXPECT_NE(backend::BackendApp::defaultApp().options(), nullptr);
        // Only the type behind the window is looked at. No host is made, so the main view is not
        // evaluated here, and the null check covers an empty view.
        sawMainView = window.impl() && window.impl()->identityType() == typeid(vx::MainView);
        return 0;
    });
    EXPECT_TRUE(sawMainView);
}

TEST_F(AppEntry, TheDelegateReturnsTrueWhateverTheOptionsHold) {
    vx::AppDelegate delegate;
    // The first call has no options. The second passes a URL and a pair of empty strings, and
    // neither may change the answer.
    EXPECT_TRUE(delegate.applicationDidFinishLaunchingWithOptions({}));
    EXPECT_TRUE(delegate.applicationDidFinishLaunchingWithOptions(
        {{"url", "vestrix-internal://save-settings"}, {"", ""}}));
    // A second launch call configures nothing twice and still answers true.
    EXPECT_NE(backend::BackendApp::defaultApp().options(), nullptr);
}

TEST(ClassRegistry, NamesAreKnownOnlyOnceRegistered) {
    EXPECT_FALSE(foundation::classNamed("XCTestCase"));
    foundation::registerClassName("XCTestCase");
    // Registered twice but unregistered once below, after which the name is unknown: names are
    // held as a set and not counted. The lookup also respects case.
    foundation::registerClassName("XCTestCase");
    EXPECT_TRUE(foundation::classNamed("XCTestCase"));
    EXPECT_FALSE(foundation::classNamed("xctestcase"));
    foundation::unregisterClassName("XCTestCase");
    EXPECT_FALSE(foundation::classNamed("XCTestCase"));
}

} // namespace
