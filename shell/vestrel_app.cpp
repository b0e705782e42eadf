/*
 * Runs one of two app types through the caller's host, whose return value becomes the process's
 * exit code. Both end in the same step, handing `body()` to the host; overload resolution on the
 * app type decides whether a delegate launch goes before it.
 */
#include "shell/vestrel_app.h"

#include "app/design/navigation_bar_appearance.h"
#include "app/services/startup.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/class_registry.h"
#include "shell/main_view.h"

namespace vx {

bool AppDelegate::applicationDidFinishLaunchingWithOptions(const LaunchOptions&) {
    setUpAnalyticsAndBackend(foundation::Bundle::main());
    return true;
}

ui::AnyView TestApp::body() const {
    return ui::AnyView(ui::Text("Running Unit Tests"));
}

VestrelApp::VestrelApp() : appDelegate(std::make_shared<AppDelegate>()) {
    configureNavigationBarAppearance();
}

ui::AnyView VestrelApp::body() const {
    return ui::AnyView(MainView());
}

int appMain(const TestApp& app, const WindowHost& host) {
    return host(app.body());
}

int appMain(const VestrelApp& app, const WindowHost& host) {
    // The system launches the delegate before it connects the first scene.
    app.appDelegate->applicationDidFinishLaunchingWithOptions({});
    // The main view, and the composition root it makes, are built here, after the delegate has
    // returned.
    return host(app.body());
}

int processEntry(const WindowHost& host) {
    if (foundation::classNamed("XCTestCase"))
        return appMain(TestApp(), host);
    return appMain(VestrelApp(), host);
}

} // namespace vx
