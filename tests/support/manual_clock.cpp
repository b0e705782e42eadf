/*
 * Keeps the time and the queue of wakes behind one mutex, and runs or destroys each wake with that
 * mutex released, so a job may call back into the clock.
 */
#include "tests/support/manual_clock.h"

#include <utility>

namespace concurrency {

ManualClock::ManualClock(Instant start) : now_(start) {}

ManualClock::~ManualClock() {
    std::unique_lock lock(mutex_);
    auto pending = timers_.takeAll();
    lock.unlock();
}

Clock::Instant ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::TimerId ManualClock::scheduleWake(Instant deadline, Job wake) {
    std::lock_guard lock(mutex_);
    return timers_.add(deadline, std::move(wake));
}

void ManualClock::cancelWake(TimerId id) {
    // Declared before the lock so that it is destroyed after the unlock; what the job captured may
    // itself use the clock when it goes.
    Job dropped;
    std::lock_guard lock(mutex_);
    dropped = timers_.remove(id);
}

void ManualClock::advance(Duration duration) {
    std::unique_lock lock(mutex_);
    const Instant target = now_ + duration;
    while (auto due = timers_.popDue(target)) {
        if (due->first > now_)
            now_ = due->first;
        // The mutex is not recursive, and a wake may read, schedule or cancel here.
        lock.unlock();
        due->second();
        due.reset();
        lock.lock();
    }
    if (target > now_)
        now_ = target;
}

std::size_t ManualClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

std::optional<Clock::Instant> ManualClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    return timers_.earliest();
}

} // namespace concurrency
