// Sleeps and timeouts on an injectable clock; a cancelled task's sleep ends at once by throwing
// CancellationError.
//
//   try {
//       co_await sleep(clock, std::chrono::seconds(3));
//   } catch (const CancellationError&) {
//       // cancelled while waiting: go on at once
//   }
//   Bytes bytes = co_await withTimeout(clock, std::chrono::seconds(4), download());
#pragma once

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/clock.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>

namespace concurrency {

namespace detail {
struct SleepState;
}

/// Awaitable of `sleep`: suspends until the deadline or the task's cancellation, whichever comes
/// first. Resumes on the awaiter's executor (posted there), or, on no executor, on the clock's
/// thread (inside `ManualClock::advance`, or on the thread that cancels).
class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Clock::Instant deadline) : clock_(clock), deadline_(deadline) {}
    bool await_ready();
    bool await_suspend(std::coroutine_handle<> awaiting);
    /// Throws CancellationError when the task was cancelled (before or during the sleep) or when
    /// the clock was destroyed before the deadline.
    void await_resume();

private:
    Clock& clock_;
    Clock::Instant deadline_;
    bool cancelledBefore_ = false;
    std::shared_ptr<detail::SleepState> state_;
};

/// Sleeps for `duration` on `clock` (which must outlive the sleep). A cancelled task throws
/// CancellationError, at once when it was cancelled before.
SleepAwaiter sleep(Clock& clock, Clock::Duration duration);
/// Sleeps until `deadline` on `clock`.
SleepAwaiter sleepUntil(Clock& clock, Clock::Instant deadline);

/// Thrown by `withTimeout` when the limit passed first.
class TimeoutError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation timed out"; }
};

/// Runs `operation` as a child of the calling task (on the calling executor, or the worker pool
/// when there is none) and cancels it when `limit` passes on `clock`. Gives its value or rethrows
/// its error; throws TimeoutError when it ended by the timeout's cancellation. Cancelling the
/// caller cancels the operation. The operation stops only as promptly as it notices cancellation.
template <typename T>
Task<T> withTimeout(Clock& clock, Clock::Duration limit, Task<T> operation) {
    auto cancellation = CancellationState::makeChild(currentCancellation());
    auto state = std::make_shared<detail::TaskState<T>>(cancellation);
    auto timedOut = std::make_shared<std::atomic<bool>>(false);
    Executor* here = Executor::current();
    detail::launch(
        here ? *here : WorkerPool::shared(), cancellation,
        [owned = std::move(operation)]() mutable { return std::move(owned); },
        [state](detail::Result<T>&& result) { state->complete(std::move(result)); });
    const Clock::TimerId timer = clock.scheduleWake(clock.now() + limit, [timedOut, cancellation] {
        timedOut->store(true, std::memory_order_release);
        cancellation->cancel();
    });

    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await TaskHandle<T>(state);
            clock.cancelWake(timer);
            co_return;
        } else {
            T value = co_await TaskHandle<T>(state);
            clock.cancelWake(timer);
            co_return value;
        }
    } catch (const CancellationError&) {
        error = std::current_exception();
    }
    clock.cancelWake(timer);
    if (timedOut->load(std::memory_order_acquire))
        throw TimeoutError();
    std::rethrow_exception(error);
}

} // namespace concurrency
