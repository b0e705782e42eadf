// Named notifications delivered to observers, as the app's lifecycle events reach the screens
// that care.
#pragma once

#include <any>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

/// One posted notification.
struct Notification {
    /// The name observers registered for.
    std::string name;
    /// Optional payload; observers that expect one `std::any_cast` it.
    std::any object;
};

/// Delivers posted notifications to the observers of their name, synchronously, on the posting
/// thread, in the order the observers were added.
///
///     auto token = NotificationCenter::defaultCenter().addObserver(
///         "UIApplicationDidBecomeActiveNotification", [this](const Notification&) { refresh(); });
///     // ... refresh() runs on every post until `token` is destroyed.
///
/// THREAD-SAFETY: every method may be called from any thread, also from inside an observer. An
/// observer added during a post is not called by that post; one removed during a post is not
/// called after its token's destruction returns: destroying a token waits for calls of its
/// observer running on other threads, but not for one running on the destroying thread itself
/// (an observer may drop its own token without deadlock).
class NotificationCenter {
    struct Entry;

public:
    /// Keeps an observer registered; destroying or resetting it unregisters the observer.
    class ObserverToken {
    public:
        ObserverToken() = default;
        ObserverToken(ObserverToken&& other) noexcept = default;
        ObserverToken& operator=(ObserverToken&& other) noexcept;
        ~ObserverToken() { reset(); }
        /// Unregisters now; afterwards the token is empty.
        void reset();
        /// True while an observer is registered.
        explicit operator bool() const { return entry_ != nullptr; }

    private:
        friend class NotificationCenter;
        ObserverToken(std::shared_ptr<NotificationCenter::Entry> entry, NotificationCenter* center);
        std::shared_ptr<NotificationCenter::Entry> entry_;
        NotificationCenter* center_ = nullptr;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    /// The process-wide centre.
    static NotificationCenter& defaultCenter();

    /// Calls `callback` for every later post of `name` until the token goes. The token must not
    /// outlive the centre.
    [[nodiscard]] ObserverToken addObserver(std::string name,
                                            std::function<void(const Notification&)> callback);
    /// Delivers `notification` to the observers of its name.
    void post(const Notification& notification);
    /// Delivers a notification without payload.
    void post(std::string name) { post(Notification{std::move(name), {}}); }

private:
    void remove(const std::shared_ptr<Entry>& entry);

    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace foundation
