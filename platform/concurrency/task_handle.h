// Unstructured tasks (Swift's `Task { }`): work started at once on an executor, with a copyable
// handle that any number of waiters await, from any executor or thread, all receiving the same
// value or the same error.
//
//   TaskHandle<Bytes> download = spawnDetached([weak = weak_from_this()]() -> Task<Bytes> {
//       co_return co_await fetch();          // runs on the worker pool
//   });
//   Bytes bytes = co_await download;         // in any coroutine, any number of times
//   download.cancel();                       // the body's checkCancellation()/sleeps notice
//
// Dropping every handle does not cancel the task: it runs to its end (a view that starts a task and
// forgets it). Cancelling a waiter does not cancel the task it awaits, which others may share.
#pragma once

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/worker_pool.h"

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace concurrency {

namespace detail {

/// What a spawned task shares with its handles: completion, waiters and cancellation.
class TaskStateBase {
public:
    explicit TaskStateBase(std::shared_ptr<CancellationState> cancellation)
        : cancellation_(std::move(cancellation)) {}
    virtual ~TaskStateBase() = default;

    const std::shared_ptr<CancellationState>& cancellation() const { return cancellation_; }
    bool isDone() const;
    /// Queues the awaiting coroutine to be resumed (on its executor) when the task ends; false,
    /// queuing nothing, when it has ended already.
    bool addWaiter(std::coroutine_handle<> awaiting);
    /// Blocks the calling thread until the task has ended.
    void wait() const;

protected:
    /// Marks the task ended (its result must be stored) and resumes every waiter.
    void finish();

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        Executor* executor;
        std::shared_ptr<CancellationState> cancellation;
    };
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    bool done_ = false;
    std::vector<Waiter> waiters_;
    std::shared_ptr<CancellationState> cancellation_;
};

template <typename T>
class TaskState final : public TaskStateBase {
public:
    explicit TaskState(std::shared_ptr<CancellationState> cancellation = CancellationState::make())
        : TaskStateBase(std::move(cancellation)) {}
    /// Stores the result and wakes the waiters; called once.
    void complete(Result<T>&& result) {
        result_ = std::move(result);
        finish();
    }
    /// The result; read only once the task has ended, when it no longer changes.
    const Result<T>& result() const { return result_; }

private:
    Result<T> result_;
};

} // namespace detail

/// A shared handle to a running (or finished) unstructured task. Copies refer to the same task.
///
/// THREAD-SAFETY: every method, and awaiting, from any thread or executor. A waiter resumes on the
/// executor it awaited from (posted there), or, awaiting from no executor, on the thread that ends
/// the task; awaiting a task that has ended goes straight on.
template <typename T>
class TaskHandle {
public:
    using value_type = T;

    /// An empty handle, referring to no task.
    TaskHandle() = default;

    /// A handle to a task that has already ended with `value` (no arguments for `void`).
    template <typename... Args>
    static TaskHandle completed(Args&&... value) {
        auto state = std::make_shared<detail::TaskState<T>>();
        detail::Result<T> result;
        result.setValue(std::forward<Args>(value)...);
        state->complete(std::move(result));
        return TaskHandle(std::move(state));
    }
    /// A handle to a task that has already ended with `error`.
    static TaskHandle failed(std::exception_ptr error) {
        auto state = std::make_shared<detail::TaskState<T>>();
        detail::Result<T> result;
        result.setError(std::move(error));
        state->complete(std::move(result));
        return TaskHandle(std::move(state));
    }

    /// True when the handle refers to a task.
    explicit operator bool() const { return state_ != nullptr; }
    /// Asks the task to stop: its `checkCancellation()` throws and its sleeps end from now on.
    void cancel() const { checked().cancellation()->cancel(); }
    /// True once the task has been cancelled (even when it has ended anyway).
    bool isCancelled() const { return checked().cancellation()->isCancelled(); }
    /// True once the task has ended, with a value or an error.
    bool isDone() const { return checked().isDone(); }
    /// The value, or the task's error rethrown. The task must have ended.
    T get() const {
        assert(isDone() && "TaskHandle::get before the task ended");
        return state_->result().copy();
    }
    /// Blocks the calling thread until the task ends, then gives `get()`. Never call it from the
    /// executor the task needs (a main-bound task, from the main thread: use `runOnMain`).
    T blockingGet() const {
        checked().wait();
        return state_->result().copy();
    }

    friend bool operator==(const TaskHandle& a, const TaskHandle& b) {
        return a.state_ == b.state_;
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
        bool await_ready() const { return state_->isDone(); }
        bool await_suspend(std::coroutine_handle<> awaiting) {
            // The waiter may be resumed on another thread before this returns: `state` keeps the
            // shared state alive on this stack, and nothing of the frame is read.
            detail::TaskStateBase* state = state_.get();
            return state->addWaiter(awaiting);
        }
        T await_resume() const { return state_->result().copy(); }

    private:
        std::shared_ptr<detail::TaskState<T>> state_;
    };
    /// Waits for the task's end; gives its value (a copy) or rethrows its error.
    Awaiter operator co_await() const { return Awaiter(checked_ptr()); }

    /// A handle to `state`; made by `spawn`.
    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

private:
    const detail::TaskState<T>& checked() const {
        assert(state_ && "using an empty TaskHandle");
        return *state_;
    }
    std::shared_ptr<detail::TaskState<T>> checked_ptr() const {
        assert(state_ && "using an empty TaskHandle");
        return state_;
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

/// Starts `body()` (a callable returning a `Task`; it is kept alive until the task ends) as a new
/// task in a job of its own on `executor`; never runs it inside the call. The task has its own
/// cancellation state, not the caller's.
template <typename F>
auto spawn(Executor& executor, F&& body) -> TaskHandle<TaskValueOf<F>> {
    using T = TaskValueOf<F>;
    auto state = std::make_shared<detail::TaskState<T>>();
    detail::launch(executor, state->cancellation(), std::forward<F>(body),
                   [state](detail::Result<T>&& result) { state->complete(std::move(result)); });
    return TaskHandle<T>(std::move(state));
}

/// Starts an existing task as an unstructured one on `executor`. Not for a task made by calling a
/// temporary coroutine lambda: its captures die with the lambda; pass the lambda instead.
template <typename T>
TaskHandle<T> spawn(Executor& executor, Task<T> task) {
    return spawn(executor, [task = std::move(task)]() mutable { return std::move(task); });
}

/// A task bound to the main thread: `spawn(MainExecutor::shared(), body)`.
template <typename F>
auto spawnOnMain(F&& body) {
    return spawn(MainExecutor::shared(), std::forward<F>(body));
}

/// A detached task on the shared worker pool: `spawn(WorkerPool::shared(), body)`.
template <typename F>
auto spawnDetached(F&& body) {
    return spawn(WorkerPool::shared(), std::forward<F>(body));
}

namespace detail {
/// Runs `start(sink)` with the calling thread on no executor and in a task of its own, then
/// blocks until `sink` has been called.
template <typename T, typename Start>
T blockOn(Start start) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    Result<T> result;
    auto sink = [&](Result<T>&& outcome) {
        std::lock_guard lock(mutex);
        result = std::move(outcome);
        done = true;
        ended.notify_all();
    };
    {
        ExecutorScope noExecutor(nullptr);
        CancellationScope ownTask(CancellationState::make());
        start(sink);
    }
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return done; });
    return result.take();
}
} // namespace detail

/// Runs `task` on the calling thread until it first suspends, then blocks until it ends; gives its
/// value or rethrows its error. For tests and non-coroutine threads: never call it from an
/// executor that the task needs to come back to.
template <typename T>
T syncWait(Task<T> task) {
    return detail::blockOn<T>([&task](auto& sink) {
        // The task moves into the body so that its frame is freed before the sink wakes us.
        detail::Detached run =
            detail::runBody([owned = std::move(task)]() mutable { return std::move(owned); }, sink);
        run.handle.resume();
    });
}

/// Blocks until the task behind `handle` ends; gives its value or rethrows its error.
template <typename T>
T syncWait(const TaskHandle<T>& handle) {
    return handle.blockingGet();
}

/// Spawns `body()` on `main` and runs `main`'s loop on the calling thread (which becomes the main
/// thread) until the task ends; gives its value or rethrows its error. Throws std::runtime_error
/// when it has not ended after `timeout` (a test waiting for a manual clock nobody advances).
template <typename F>
auto runOnMain(F&& body, MainExecutor& main = MainExecutor::shared(),
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto handle = spawn(main, std::forward<F>(body));
    if (!main.runUntil([&handle] { return handle.isDone(); }, timeout))
        throw std::runtime_error("runOnMain: the task did not end in time");
    return handle.get();
}

} // namespace concurrency
