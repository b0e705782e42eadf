#include "platform/foundation/notification_center.h"

#include <algorithm>
#include <cassert>
#include <thread>

namespace foundation {

struct NotificationCenter::Entry {
    std::string name;
    std::function<void(const Notification&)> callback;
    std::mutex mutex;
    std::condition_variable idle;
    bool active = true;
    int running = 0; // calls in progress, on any thread
};

namespace {

// The entries whose callbacks the current thread is inside, so that removal from within a
// callback does not wait for itself.
thread_local std::vector<const void*> callingEntries;

} // namespace

NotificationCenter::ObserverToken::ObserverToken(std::shared_ptr<Entry> entry,
                                                 NotificationCenter* center)
    : entry_(std::move(entry)), center_(center) {}

NotificationCenter::ObserverToken&
NotificationCenter::ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        reset();
        entry_ = std::move(other.entry_);
        center_ = other.center_;
    }
    return *this;
}

void NotificationCenter::ObserverToken::reset() {
    if (!entry_)
        return;
    center_->remove(entry_);
    entry_.reset();
    center_ = nullptr;
}

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() {
    std::lock_guard lock(mutex_);
    assert(entries_.empty() && "an observer token outlived its notification centre");
}

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: tokens held by other statics may be released after it would be.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

NotificationCenter::ObserverToken
NotificationCenter::addObserver(std::string name,
                                std::function<void(const Notification&)> callback) {
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->callback = std::move(callback);
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    return ObserverToken(entry, this);
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry->name == notification.name)
                targets.push_back(entry);
    }
    // Called without the centre's lock, so observers may add, remove and post freely.
    for (const auto& entry : targets) {
        {
            std::lock_guard lock(entry->mutex);
            if (!entry->active)
                continue;
            ++entry->running;
        }
        callingEntries.push_back(entry.get());
        struct Finish {
            Entry& entry;
            ~Finish() {
                callingEntries.pop_back();
                std::lock_guard lock(entry.mutex);
                --entry.running;
                entry.idle.notify_all();
            }
        } finish{*entry};
        entry->callback(notification);
    }
}

void NotificationCenter::remove(const std::shared_ptr<Entry>& entry) {
    {
        std::lock_guard lock(mutex_);
        entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
    }
    const int own =
        static_cast<int>(std::count(callingEntries.begin(), callingEntries.end(), entry.get()));
    std::unique_lock lock(entry->mutex);
    entry->active = false;
    entry->idle.wait(lock, [&] { return entry->running <= own; });
    if (own == 0) {
        // Nobody can call it any more: release what it captured now, not at the last post's end.
        auto released = std::move(entry->callback);
        lock.unlock();
    }
}

} // namespace foundation
