// Cooperative cancellation: every task has a cancellation state, which what the task awaits
// inherits, and which sleeps and task groups watch so that a cancelled task stops promptly.
#pragma once

#include "platform/concurrency/job.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace concurrency {

/// Thrown by `checkCancellation()` and by sleeps and waits of a cancelled task.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The task was cancelled"; }
};

/// Whether one task (and everything it awaits) has been asked to stop. Cancelling is one-way and
/// cooperative: the task notices through `isCancelled`/`checkCancellation` or a cancellable wait.
///
/// THREAD-SAFETY: every method may be called from any thread. A cancel callback runs on the thread
/// that cancels (or inside `onCancel` when already cancelled), outside any lock, so it may do
/// anything but block for long; it must hold what it uses (a shared or weak pointer).
class CancellationState : public std::enable_shared_from_this<CancellationState> {
public:
    /// Removes its callback when destroyed (or reset), so a finished wait leaves nothing behind.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept
            : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
        Registration& operator=(Registration&& other) noexcept;
        ~Registration() { reset(); }
        /// Removes the callback now, unless it has already been taken to run.
        void reset();

    private:
        friend class CancellationState;
        Registration(std::weak_ptr<CancellationState> state, std::uint64_t id)
            : state_(std::move(state)), id_(id) {}
        std::weak_ptr<CancellationState> state_;
        std::uint64_t id_ = 0;
    };

    /// A new state, not cancelled.
    static std::shared_ptr<CancellationState> make();
    /// A new state that is cancelled whenever `parent` is (now or later); null parent: none.
    static std::shared_ptr<CancellationState>
    makeChild(const std::shared_ptr<CancellationState>& parent);

    /// Marks the state cancelled and runs the registered callbacks once. Later calls do nothing.
    void cancel();
    /// True once `cancel` has been called.
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    /// Runs `callback` once when the state is cancelled; at once, inside this call, if it already
    /// is (the returned registration is then empty).
    [[nodiscard]] Registration onCancel(Job callback);

    CancellationState() = default;

private:
    void remove(std::uint64_t id);

    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::vector<std::pair<std::uint64_t, Job>> callbacks_;
    Registration parentLink_;
};

/// The cancellation state of the task running on this thread, or null outside any task.
std::shared_ptr<CancellationState> currentCancellation();
/// True when the task running on this thread has been cancelled (false outside any task).
bool isCancelled();
/// Throws `CancellationError` when the task running on this thread has been cancelled.
void checkCancellation();

namespace detail {
/// Makes `state` the calling thread's current cancellation state for the scope's lifetime. Whoever
/// resumes a coroutine wraps the resumption in one, so the coroutine sees its own task's state.
class CancellationScope {
public:
    explicit CancellationScope(std::shared_ptr<CancellationState> state);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    std::shared_ptr<CancellationState> state_;
    CancellationState* previous_;
};
} // namespace detail

} // namespace concurrency
