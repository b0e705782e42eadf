// The UIKit application stand-in: named background tasks with an expiry handler, URL opening and
// can-open checks (recorded, so a host can open them later), the settings URL, the two app
// lifecycle notifications posted through foundation's notification centre, and the device's
// system version.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ui {

/// The system's identifier of a background task.
using BackgroundTaskIdentifier = std::uint64_t;
/// The identifier the system hands out when it grants no time (and tokens start with).
inline constexpr BackgroundTaskIdentifier invalidBackgroundTaskIdentifier = 0;

/// One background task as the system saw it.
struct BackgroundTaskRecord {
    BackgroundTaskIdentifier identifier = invalidBackgroundTaskIdentifier;
    std::string name;
    /// True once `endBackgroundTask` ended it.
    bool ended = false;
    /// True once its time ran out (its expiration handler was scheduled).
    bool expired = false;
};

/// Where the app stands, as the system sees it.
enum class ApplicationState { active, inactive, background };

/// The shared application.
///
/// THREAD-SAFETY: every method may be called from any thread; expiration handlers run on the
/// main executor, as the system runs them on the main thread.
class Application {
public:
    /// The process's application object.
    static Application& shared();

    /// The URL string that opens the app's page in the system settings.
    static constexpr const char* openSettingsURLString = "app-settings:";
    /// Posted when the app goes to the background.
    static constexpr const char* didEnterBackgroundNotification =
        "UIApplicationDidEnterBackgroundNotification";
    /// Posted when the app is about to stop being active (before going to the background).
    static constexpr const char* willResignActiveNotification =
        "UIApplicationWillResignActiveNotification";
    /// Posted each time the app becomes active.
    static constexpr const char* didBecomeActiveNotification =
        "UIApplicationDidBecomeActiveNotification";

    // Background tasks.
    /// Begins a background task; returns its identifier, or `invalidBackgroundTaskIdentifier`
    /// when the system grants no time (see `setGrantsBackgroundTime`).
    BackgroundTaskIdentifier beginBackgroundTask(std::string name,
                                                 std::function<void()> expirationHandler);
    /// Ends a task; every call is recorded, also for unknown or already ended identifiers.
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    /// The system's time runs out: for each task neither ended nor expired, its expiration handler
    /// is posted to the main executor, once.
    void expireBackgroundTasks();
    /// Whether `beginBackgroundTask` grants time (true by default).
    void setGrantsBackgroundTime(bool grants);
    /// Every task begun, in order.
    std::vector<BackgroundTaskRecord> backgroundTasks() const;
    /// The identifiers passed to `endBackgroundTask`, in order.
    std::vector<BackgroundTaskIdentifier> endBackgroundTaskCalls() const;

    // URLs.
    /// Asks the system to open `url` (no options, no completion): recorded, then handed to the
    /// open handler when one is set.
    void open(const std::string& url);
    /// True when the URL's scheme is one the system can open (see `setOpenableSchemes`); the
    /// question is recorded.
    bool canOpenURL(const std::string& url);
    /// The schemes `canOpenURL` answers true for (default: http, https, mailto, app-settings).
    void setOpenableSchemes(std::set<std::string> schemes);
    /// The URLs opened so far, in order.
    std::vector<std::string> openedURLs() const;
    /// The URLs opened so far; clears the record.
    std::vector<std::string> takeOpenedURLs();
    /// The URLs asked about with `canOpenURL`, in order.
    std::vector<std::string> canOpenQueries() const;
    /// Called with each opened URL (a host that really opens them).
    void setOpenHandler(std::function<void(const std::string&)> handler);

    // Lifecycle.
    /// Posts `willResignActiveNotification` on the default notification centre.
    void resignActive();
    /// Posts `didEnterBackgroundNotification` on the default notification centre.
    void enterBackground();
    /// Posts `didBecomeActiveNotification` on the default notification centre; nothing once the
    /// app is being ended.
    void becomeActive();
    /// Active until the app resigns; the last of the three calls above decides.
    ApplicationState applicationState() const;

    /// The time the system gives background tasks once the app has left the foreground.
    static constexpr std::chrono::seconds backgroundTimeAllowance{30};
    /// Ends the app as the system ends one: an app in the foreground goes to the background
    /// first (as Home sends it there), then every background task begun, also one begun while
    /// leaving, runs to its end within `backgroundTime`; the tasks still running then expire.
    /// Returns when the process may exit: true when every task ended in time.
    /// Call it from a thread other than the main one while the main loop runs; the lifecycle
    /// calls and the expiration handlers run there.
    bool terminate(std::chrono::milliseconds backgroundTime = backgroundTimeAllowance);

    /// Forgets every record and restores the defaults (tests).
    void reset();

private:
    struct Task {
        BackgroundTaskRecord record;
        std::function<void()> expirationHandler;
    };
    Application();
    bool tasksRunning() const; // under mutex_
    mutable std::mutex mutex_;
    std::condition_variable tasksChanged_;
    ApplicationState state_ = ApplicationState::active;
    bool terminating_ = false;
    std::vector<Task> tasks_;
    std::vector<BackgroundTaskIdentifier> endCalls_;
    BackgroundTaskIdentifier nextIdentifier_ = 1;
    bool grantsTime_ = true;
    std::set<std::string> openableSchemes_;
    std::vector<std::string> opened_;
    std::vector<std::string> canOpenQueries_;
    std::function<void(const std::string&)> openHandler_;
};

/// The device stand-in: the system version the app checks availability against, and the name of
/// the system it really runs on for text shown to people.
///
/// THREAD-SAFETY: any thread.
class Device {
public:
    static Device& current();
    /// "17.5" by default.
    std::string systemVersion() const;
    void setSystemVersion(std::string version);
    /// True when the system version is at least major.minor.
    bool isSystemVersionAtLeast(int major, int minor = 0) const;
    /// This machine's system as people name it ("Debian GNU/Linux 12 (bookworm)"). The version
    /// above stays a number the availability checks compare; this one is only ever shown.
    std::string systemDescription() const;

private:
    Device() = default;
    mutable std::mutex mutex_;
    std::string version_ = "17.5";
};

} // namespace ui
