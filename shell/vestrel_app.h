// The process's way in: the entry decides once whether the process hosts unit tests or is the
// app. The test host shows one text and sets nothing up; the app installs its delegate and the
// navigation-bar look, lets the delegate set up product analytics and then the backend, and only
// then makes the main view for its one window.
//
//     return vx::processEntry([&](ui::AnyView window) { return runBrowserHost(window); });
//
// THREAD-SAFETY: main thread only.
#pragma once

#include "platform/ui/ui.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vx {

/// What the system hands the delegate at launch; accepted and not used.
using LaunchOptions = std::map<std::string, std::string>;

/// The application delegate: its one operation sets up the outside clients, once per launch.
class AppDelegate {
public:
    /// Sets up the product-analytics client, then the backend client, from the main bundle's
    /// resources; returns true whatever `options` hold.
    bool applicationDidFinishLaunchingWithOptions(const LaunchOptions& options);
};

/// Shows a window's content until the app ends and returns the process's exit code (the UI
/// layer's host: the browser host in the app, a headless host in tests).
using WindowHost = std::function<int(ui::AnyView)>;

/// The app type of a unit-test host: one window showing "Running Unit Tests".
struct TestApp {
    ui::AnyView body() const;
};

/// The app type: owns the one application delegate; its window shows a new main view.
struct VestrelApp {
    /// Makes the delegate, then applies the app-wide navigation-bar look.
    VestrelApp();
    /// The delegate, kept for the life of the process.
    std::shared_ptr<AppDelegate> appDelegate;
    /// A newly made `MainView`.
    ui::AnyView body() const;
};

/// Runs the test app: no delegate, no client, no main view.
int appMain(const TestApp& app, const WindowHost& host);
/// Runs the app: the delegate's launch first, then the window's content.
int appMain(const VestrelApp& app, const WindowHost& host);

/// The process entry: the test app when a class named "XCTestCase" is registered, else the app.
int processEntry(const WindowHost& host);

} // namespace vx
