/*
 * Runs wakes at steady-clock deadlines on one timer thread. scheduleWake files a wake in an
 * ordered map under the mutex and signals that thread, which takes out due wakes one at a time and
 * otherwise waits for the earliest deadline. A wake that cancelWake takes out first is destroyed
 * unrun.
 */
#include "platform/concurrency/clock.h"

namespace concurrency {

namespace detail {

Clock::TimerId TimerQueue::add(Clock::Instant deadline, Job wake) {
    const Clock::TimerId id = nextId_++;
    // The id breaks ties: with ids 4 and 5 both due at 10, wake 4 sorts first.
    wakes_.emplace(std::pair(deadline, id), std::move(wake));
    return id;
}

Job TimerQueue::remove(Clock::TimerId id) {
    // Few timers are ever pending at once: a scan is cheaper than a second index.
    for (auto it = wakes_.begin(); it != wakes_.end(); ++it) {
        if (it->first.second == id) {
            Job wake = std::move(it->second);
            wakes_.erase(it);
            return wake;
        }
    }
    return {};
}

std::optional<std::pair<Clock::Instant, Job>> TimerQueue::popDue(Clock::Instant now) {
    if (wakes_.empty() || wakes_.begin()->first.first > now)
        return std::nullopt;
    auto node = wakes_.extract(wakes_.begin());
    return std::pair(node.key().first, std::move(node.mapped()));
}

std::optional<Clock::Instant> TimerQueue::earliest() const {
    if (wakes_.empty())
        return std::nullopt;
    return wakes_.begin()->first.first;
}

} // namespace detail

// thread_ is declared last, so the mutex, queue and flag exist before the loop starts using them.
MonotonicClock::MonotonicClock() : thread_([this] { timerLoop(); }) {}

MonotonicClock::~MonotonicClock() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    // Destroyed unrun, outside the lock: a wake may own the last reference to a sleeper.
    auto pending = timers_.takeAll();
}

MonotonicClock& MonotonicClock::shared() {
    static MonotonicClock* clock = new MonotonicClock();
    return *clock;
}

Clock::Instant MonotonicClock::now() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

Clock::TimerId MonotonicClock::scheduleWake(Instant deadline, Job wake) {
    std::lock_guard lock(mutex_);
    const TimerId id = timers_.add(deadline, std::move(wake));
    // The new deadline may be earlier than the one the timer thread is waiting for, so it must
    // look again.
    changed_.notify_all();
    return id;
}

void MonotonicClock::cancelWake(TimerId id) {
    Job dropped;
    std::lock_guard lock(mutex_);
    dropped = timers_.remove(id);
    // `dropped` outlives the lock (declared first) and is destroyed after it is released.
}

std::size_t MonotonicClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

void MonotonicClock::timerLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (auto due = timers_.popDue(now())) {
            // A wake may call scheduleWake or cancelWake here, which would deadlock on the held
            // mutex.
            lock.unlock();
            due->second();
            // Destroys the wake, and whatever it owns, before the lock is taken again.
            due.reset();
            lock.lock();
            continue;
        }
        if (auto earliest = timers_.earliest())
            changed_.wait_until(lock, *earliest);
        else
            changed_.wait(lock);
    }
}

} // namespace concurrency
