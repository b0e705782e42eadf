// Clocks that sleeps and timeouts are given: the monotonic clock in production; tests give a manual
// one (tests/support/manual_clock.h), where a 3-second wait passes the moment the test advances it.
#pragma once

#include "platform/concurrency/job.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace concurrency {

/// A source of time that can call back when a moment has come.
///
/// THREAD-SAFETY: every method from any thread. Wakes run on the clock's own thread (see each
/// clock), outside its locks. A clock destroyed with wakes pending destroys them without running
/// them.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using Instant = std::chrono::time_point<std::chrono::steady_clock, Duration>;
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;
    /// The current time.
    virtual Instant now() const = 0;
    /// Runs `wake` once, at or after `deadline`; never inside this call.
    virtual TimerId scheduleWake(Instant deadline, Job wake) = 0;
    /// Drops the wake if it has not run yet (destroying it unrun); does nothing otherwise.
    virtual void cancelWake(TimerId id) = 0;
};

namespace detail {
/// Pending wakes ordered by deadline, then by the order they were scheduled in.
class TimerQueue {
public:
    Clock::TimerId add(Clock::Instant deadline, Job wake);
    /// Removes and gives the wake with this id, if present.
    Job remove(Clock::TimerId id);
    /// Removes and gives the earliest wake due at or before `now`, with its deadline.
    std::optional<std::pair<Clock::Instant, Job>> popDue(Clock::Instant now);
    std::optional<Clock::Instant> earliest() const;
    std::size_t size() const { return wakes_.size(); }
    /// Removes and gives every wake.
    std::map<std::pair<Clock::Instant, Clock::TimerId>, Job> takeAll() { return std::move(wakes_); }

private:
    Clock::TimerId nextId_ = 1;
    std::map<std::pair<Clock::Instant, Clock::TimerId>, Job> wakes_;
};
} // namespace detail

/// The production clock: std::chrono::steady_clock, with a timer thread of its own that runs wakes.
///
/// THREAD-SAFETY: as `Clock`. Wakes run on the clock's timer thread. The destructor stops and
/// joins the thread; it must not run on it.
class MonotonicClock final : public Clock {
public:
    MonotonicClock();
    ~MonotonicClock() override;
    MonotonicClock(const MonotonicClock&) = delete;
    MonotonicClock& operator=(const MonotonicClock&) = delete;

    /// The process-wide clock (never destroyed: sleeps may run while static destructors do).
    static MonotonicClock& shared();

    Instant now() const override;
    TimerId scheduleWake(Instant deadline, Job wake) override;
    void cancelWake(TimerId id) override;
    /// The number of wakes waiting.
    std::size_t pendingCount() const;

private:
    void timerLoop();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    detail::TimerQueue timers_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace concurrency
