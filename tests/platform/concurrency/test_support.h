// Small fixtures shared by the concurrency tests.
#pragma once

#include "platform/concurrency/clock.h"
#include "platform/concurrency/continuation.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace concurrency::testing {

/// An error of the app's kind: derived from std::exception, with a message.
class TestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Counts live instances, so a test can see that a coroutine frame released what it held.
struct Counted {
    static inline std::atomic<int> alive{0};
    Counted() { ++alive; }
    Counted(const Counted&) { ++alive; }
    Counted(Counted&&) noexcept { ++alive; }
    ~Counted() { --alive; }
};

/// Holds the continuation of a coroutine parked at `wait()`, so the test decides when (and from
/// which thread) it resumes.
template <typename T>
class Gate {
public:
    /// The awaitable a coroutine parks on.
    auto wait() {
        return withContinuation<T>([this](Continuation<T> continuation) {
            std::lock_guard lock(mutex_);
            continuation_.emplace(std::move(continuation));
            parked_.notify_all();
        });
    }
    /// Blocks until a coroutine is parked.
    void waitUntilParked() {
        std::unique_lock lock(mutex_);
        parked_.wait(lock, [this] { return continuation_.has_value(); });
    }
    bool isParked() {
        std::lock_guard lock(mutex_);
        return continuation_.has_value();
    }
    /// Takes the parked coroutine's continuation.
    Continuation<T> take() {
        waitUntilParked();
        std::lock_guard lock(mutex_);
        Continuation<T> continuation = std::move(*continuation_);
        continuation_.reset();
        return continuation;
    }

private:
    std::mutex mutex_;
    std::condition_variable parked_;
    std::optional<Continuation<T>> continuation_;
};

/// Waits (yielding, without a deadline) until `clock` has `count` wakes pending: a sleeper on
/// another thread has reached its sleep.
template <typename C>
void waitForPendingWakes(const C& clock, std::size_t count) {
    while (clock.pendingCount() < count)
        std::this_thread::yield();
}

} // namespace concurrency::testing
