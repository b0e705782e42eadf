/*
 * Keeps the state of the app and the device for the whole process: background tasks, URL records,
 * lifecycle state and system version. One mutex guards the application's fields; handlers,
 * observers and posted jobs run after it is released, because they may call back in and the mutex
 * is not recursive. Application::terminate ties the parts together: it leaves the foreground on
 * the main loop, waits until the tasks begun have ended, and expires those left at the deadline.
 * Ending a task wakes that wait.
 */
#include "platform/ui/uikit_application.h"

#include "platform/concurrency/main_executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process_info.h"

#include <cctype>
#include <cstdlib>
#include <future>
#include <memory>

namespace ui {

namespace {
std::set<std::string> defaultSchemes() {
    // Lower case and without the colon, the form schemeOf returns, because canOpenURL looks for an
    // exact match.
    return {"http", "https", "mailto", "app-settings"};
}

// Resolves once the main loop has run everything posted to it before, and everything those jobs
// posted in turn: the loop is idle, or `deadline` has passed.
void waitForMainLoopIdle(std::chrono::steady_clock::time_point deadline) {
    // Shared between the caller and the probe copies, because a probe may still run after the wait
    // below has timed out and this function has returned.
    auto idle = std::make_shared<std::promise<void>>();
    std::future<void> reached = idle->get_future();
    struct Probe {
        std::shared_ptr<std::promise<void>> idle;
        std::chrono::steady_clock::time_point deadline;
        void operator()() const {
            auto& main = concurrency::MainExecutor::shared();
            // While other jobs are pending the probe posts a copy of itself, so that jobs posted
            // by earlier jobs get their turn too. Past the deadline it stops, or a loop that is
            // never idle would carry it for ever.
            if (main.pendingCount() == 0 || std::chrono::steady_clock::now() >= deadline)
                idle->set_value();
            else
                main.post(*this);
        }
    };
    concurrency::MainExecutor::shared().post(Probe{idle, deadline});
    // Bounds the wait even when the main loop is not running and no probe gets a turn.
    reached.wait_until(deadline);
}

// Gives everything before the first colon in lower case: "Tel:5" gives "tel". A URL with no colon,
// or with the colon first, gives an empty scheme.
std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return {};
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}
} // namespace

Application::Application() : openableSchemes_(defaultSchemes()) {}

Application& Application::shared() {
    // Never destroyed, so threads and static destructors still running at exit can use it.
    static Application* application = new Application();
    return *application;
}

BackgroundTaskIdentifier Application::beginBackgroundTask(std::string name,
                                                          std::function<void()> expirationHandler) {
    std::lock_guard lock(mutex_);
    if (!grantsTime_)
        return invalidBackgroundTaskIdentifier;
    Task task;
    // Counting starts at 1, so a granted task does not get the invalid identifier 0.
    task.record.identifier = nextIdentifier_++;
    task.record.name = std::move(name);
    task.expirationHandler = std::move(expirationHandler);
    tasks_.push_back(std::move(task));
    return tasks_.back().record.identifier;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    // Holds the handler until the lock is released, since destroying its captures can run code
    // that calls back into the application.
    std::function<void()> released;
    {
        std::lock_guard lock(mutex_);
        endCalls_.push_back(identifier);
        for (auto& t : tasks_)
            if (t.record.identifier == identifier &&
                identifier != invalidBackgroundTaskIdentifier) {
                t.record.ended = true;
                // The system lets the handler go once the task has ended.
                released = std::move(t.expirationHandler);
                t.expirationHandler = nullptr;
            }
    }
    tasksChanged_.notify_all();
}

bool Application::tasksRunning() const {
    // An expired task no longer counts as running, even if endBackgroundTask was not called for
    // it.
    for (const auto& t : tasks_)
        if (!t.record.ended && !t.record.expired)
            return true;
    return false;
}

void Application::expireBackgroundTasks() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        for (auto& t : tasks_)
            if (!t.record.ended && !t.record.expired) {
                // Marking the task under the lock makes its handler go out once, also when two
                // threads expire tasks together.
                t.record.expired = true;
                if (t.expirationHandler)
                    handlers.push_back(std::move(t.expirationHandler));
                t.expirationHandler = nullptr;
            }
    }
    for (auto& h : handlers)
        concurrency::MainExecutor::shared().post(std::move(h));
}

void Application::setGrantsBackgroundTime(bool grants) {
    std::lock_guard lock(mutex_);
    grantsTime_ = grants;
}

std::vector<BackgroundTaskRecord> Application::backgroundTasks() const {
    std::lock_guard lock(mutex_);
    std::vector<BackgroundTaskRecord> records;
    for (const auto& t : tasks_)
        records.push_back(t.record);
    return records;
}

std::vector<BackgroundTaskIdentifier> Application::endBackgroundTaskCalls() const {
    std::lock_guard lock(mutex_);
    return endCalls_;
}

void Application::open(const std::string& url) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        // Copied so that the call below runs without the lock, and a handler may open another URL
        // or replace itself.
        handler = openHandler_;
    }
    if (handler)
        handler(url);
}

bool Application::canOpenURL(const std::string& url) {
    std::lock_guard lock(mutex_);
    canOpenQueries_.push_back(url);
    return openableSchemes_.count(schemeOf(url)) != 0;
}

void Application::setOpenableSchemes(std::set<std::string> schemes) {
    std::lock_guard lock(mutex_);
    openableSchemes_ = std::move(schemes);
}

std::vector<std::string> Application::openedURLs() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> Application::takeOpenedURLs() {
    std::lock_guard lock(mutex_);
    auto result = std::move(opened_);
    // A moved-from vector has no guaranteed contents, so it is cleared explicitly. Taking and
    // clearing share one lock, so a URL opened meanwhile lands in the next batch.
    opened_.clear();
    return result;
}

std::vector<std::string> Application::canOpenQueries() const {
    std::lock_guard lock(mutex_);
    return canOpenQueries_;
}

void Application::setOpenHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    openHandler_ = std::move(handler);
}

void Application::resignActive() {
    {
        std::lock_guard lock(mutex_);
        state_ = ApplicationState::inactive;
    }
    foundation::NotificationCenter::defaultCenter().post(willResignActiveNotification);
}

void Application::enterBackground() {
    {
        std::lock_guard lock(mutex_);
        state_ = ApplicationState::background;
    }
    foundation::NotificationCenter::defaultCenter().post(didEnterBackgroundNotification);
}

void Application::becomeActive() {
    {
        std::lock_guard lock(mutex_);
        // An app being ended does not come back: it would drop what its tasks are keeping.
        if (terminating_)
            return;
        state_ = ApplicationState::active;
    }
    foundation::NotificationCenter::defaultCenter().post(didBecomeActiveNotification);
}

ApplicationState Application::applicationState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool Application::terminate(std::chrono::milliseconds backgroundTime) {
    const auto deadline = std::chrono::steady_clock::now() + backgroundTime;
    {
        std::lock_guard lock(mutex_);
        terminating_ = true;
    }
    // The state is checked on the main loop, right before it changes; an app already in the
    // background gets no second pair of notifications.
    concurrency::MainExecutor::shared().post([this] {
        if (applicationState() != ApplicationState::background) {
            resignActive();
            enterBackground();
        }
    });
    // Whatever leaving the foreground set off begins its tasks on the main loop.
    waitForMainLoopIdle(deadline);
    bool ended = false;
    {
        // Both waits share one deadline: with 30 seconds allowed and 2 spent waiting for the loop,
        // the tasks have 28 left. With no task running the predicate holds at once.
        std::unique_lock lock(mutex_);
        ended = tasksChanged_.wait_until(lock, deadline, [this] { return !tasksRunning(); });
    }
    if (!ended) {
        expireBackgroundTasks();
        // The handlers run on the main loop; give them the turn they need.
        waitForMainLoopIdle(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    }
    return ended;
}

void Application::reset() {
    std::lock_guard lock(mutex_);
    tasks_.clear();
    state_ = ApplicationState::active;
    terminating_ = false;
    endCalls_.clear();
    nextIdentifier_ = 1;
    grantsTime_ = true;
    openableSchemes_ = defaultSchemes();
    opened_.clear();
    canOpenQueries_.clear();
    openHandler_ = nullptr;
}

Device& Device::current() {
    static Device* device = new Device();
    return *device;
}

std::string Device::systemVersion() const {
    std::lock_guard lock(mutex_);
    return version_;
}

void Device::setSystemVersion(std::string version) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
}

bool Device::isSystemVersionAtLeast(int major, int minor) const {
    std::string v = systemVersion();
    char* end = nullptr;
    long vMajor = std::strtol(v.c_str(), &end, 10);
    long vMinor = 0;
    if (end && *end == '.')
        vMinor = std::strtol(end + 1, nullptr, 10);
    // The parts compare as numbers: "17.5" is at least 17.4 but not 18.0, "17.10" is above 17.9,
    // and "18" counts as 18.0.
    return vMajor > major || (vMajor == major && vMinor >= minor);
}

std::string Device::systemDescription() const {
    return foundation::ProcessInfo::systemDescription();
}

} // namespace ui
