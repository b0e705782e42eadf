// A clock for tests: a 3-second wait passes the moment the test advances the clock.
#pragma once

#include "platform/concurrency/clock.h"

#include <cstddef>
#include <mutex>
#include <optional>

namespace concurrency {

/// A clock for tests: time stands still until `advance` moves it; nothing fires on its own.
///
/// THREAD-SAFETY: as `Clock`. Wakes run on the thread that calls `advance`, inside that call.
class ManualClock final : public Clock {
public:
    /// A clock reading `start`.
    explicit ManualClock(Instant start = Instant{});
    ~ManualClock() override;

    Instant now() const override;
    TimerId scheduleWake(Instant deadline, Job wake) override;
    void cancelWake(TimerId id) override;

    /// Moves time forward by `duration`, running every wake that falls due on the way (also those
    /// scheduled by the wakes themselves), in deadline order; during each, `now()` is its deadline.
    void advance(Duration duration);
    /// The number of wakes waiting.
    std::size_t pendingCount() const;
    /// The earliest pending deadline, if any.
    std::optional<Instant> nextDeadline() const;

private:
    mutable std::mutex mutex_;
    Instant now_;
    detail::TimerQueue timers_;
};

} // namespace concurrency
