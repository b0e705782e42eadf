// Asynchronous functions: `Task<T>` is a lazy C++20 coroutine that runs when awaited and hands its
// value, or its exception, to the awaiter.
//
//   Task<Image> loadThumbnail(std::string path) {   // arguments by value: the frame keeps them
//       co_await resumeOn(WorkerPool::shared());     // hop to the pool for the heavy part
//       checkCancellation();                         // throws CancellationError once cancelled
//       Image image = decode(path);                  // a throw here reaches the awaiter
//       co_return image;
//   }
//
//   Task<void> showThumbnail(Screen& screen) {       // runs on the main executor ...
//       Image image = co_await loadThumbnail("a.jpg");
//       screen.show(image);                          // ... and is back on it here
//   }
//
//   auto handle = spawnOnMain([&screen] { return showThumbnail(screen); });  // task_handle.h
//
// Where an awaiting coroutine resumes: a coroutine always comes back to the executor it was on
// when it suspended (`Executor::current()`), whatever thread finished the work, except after
// `co_await resumeOn(e)`, which moves it to `e`. A coroutine on no executor (started by
// `syncWait`) resumes on whichever thread finishes what it awaited.
//
// A `Task` awaited by a coroutine runs as part of the awaiting task: it shares its cancellation
// state (so `checkCancellation()` and sleeps inside it see the caller's cancellation).
//
// Lifetimes: parameters are copied into the frame, but a coroutine lambda's captures live in the
// lambda object. Await such a lambda's task within the same expression, or give the lambda itself
// (not its task) to `spawn`, which keeps it alive until the task ends. Reference parameters must
// outlive the task.
#pragma once

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/executor.h"

#include <cassert>
#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace concurrency {

template <typename T>
class Task;

namespace detail {

/// A value, an exception, or nothing yet.
template <typename T>
class Result {
public:
    template <typename U>
    void setValue(U&& value) {
        storage_.template emplace<1>(std::forward<U>(value));
    }
    void setError(std::exception_ptr error) { storage_.template emplace<2>(std::move(error)); }
    bool hasResult() const { return storage_.index() != 0; }
    bool hasError() const { return storage_.index() == 2; }
    std::exception_ptr error() const { return hasError() ? std::get<2>(storage_) : nullptr; }
    /// The value (moved out), or the stored exception rethrown.
    T take() {
        rethrowIfError();
        return std::move(std::get<1>(storage_));
    }
    /// A copy of the value, or the stored exception rethrown; for results read by many waiters.
    T copy() const {
        rethrowIfError();
        return std::get<1>(storage_);
    }

private:
    void rethrowIfError() const {
        assert(hasResult() && "result read before it was set");
        if (storage_.index() == 2)
            std::rethrow_exception(std::get<2>(storage_));
    }
    std::variant<std::monostate, T, std::exception_ptr> storage_;
};

template <>
class Result<void> {
public:
    void setValue() { state_ = State::value; }
    void setError(std::exception_ptr error) {
        error_ = std::move(error);
        state_ = State::error;
    }
    bool hasResult() const { return state_ != State::empty; }
    bool hasError() const { return state_ == State::error; }
    std::exception_ptr error() const { return error_; }
    void take() const { copy(); }
    void copy() const {
        assert(hasResult() && "result read before it was set");
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    enum class State { empty, value, error };
    State state_ = State::empty;
    std::exception_ptr error_;
};

/// Resumes `handle` with `cancellation` as the current task: posted to `executor`, or at once on
/// the calling thread when there is none. The caller touches nothing of the coroutine afterwards.
void resumeIn(Executor* executor, std::coroutine_handle<> handle,
              std::shared_ptr<CancellationState> cancellation);

struct TaskPromiseBase {
    std::coroutine_handle<> continuation;
    Executor* continuationExecutor = nullptr;
};

/// Hands control back to the awaiter when a task ends: straight on when the awaiter's executor
/// is the current one, else by a post to it.
std::coroutine_handle<> finishTask(TaskPromiseBase& promise) noexcept;

struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
        return finishTask(handle.promise());
    }
    void await_resume() noexcept {}
};

template <typename T>
struct TaskPromise : TaskPromiseBase {
    Task<T> get_return_object() noexcept;
    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    template <typename U = T>
    requires std::convertible_to<U&&, T>
    void return_value(U&& value) { result.setValue(std::forward<U>(value)); }
    void unhandled_exception() noexcept { result.setError(std::current_exception()); }
    Result<T> result;
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object() noexcept;
    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() noexcept { result.setValue(); }
    void unhandled_exception() noexcept { result.setError(std::current_exception()); }
    Result<void> result;
};

} // namespace detail

/// A lazy, move-only asynchronous operation producing a `T` (or nothing, for `Task<void>`), or an
/// exception. Nothing runs until the task is awaited; awaiting it runs it inline up to its first
/// suspension, and the awaiter gets its value or its exception rethrown. The task owns its frame:
/// destroying a task that was never awaited frees the frame and the arguments it captured.
/// A task is awaited once.
///
/// THREAD-SAFETY: a task is used by one owner at a time; its coroutine may move between threads
/// (through `resumeOn` and whatever it awaits), one piece at a time.
template <typename T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using value_type = T;

    /// An empty task, to be assigned.
    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_)
                handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_)
            handle_.destroy();
    }

    /// True when the task holds a coroutine.
    explicit operator bool() const { return static_cast<bool>(handle_); }

    class Awaiter {
    public:
        explicit Awaiter(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
            assert(!handle_.promise().continuation && "a Task is awaited once");
            handle_.promise().continuation = awaiting;
            handle_.promise().continuationExecutor = Executor::current();
            return handle_;
        }
        T await_resume() { return handle_.promise().result.take(); }

    private:
        std::coroutine_handle<promise_type> handle_;
    };

    /// Runs the task; resumes the awaiter on its own executor with the task's value or exception.
    Awaiter operator co_await() & {
        assert(handle_ && "awaiting an empty Task");
        return Awaiter(handle_);
    }
    Awaiter operator co_await() && {
        assert(handle_ && "awaiting an empty Task");
        return Awaiter(handle_);
    }

private:
    friend promise_type;
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {
template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
} // namespace detail

/// Awaitable that moves the awaiting coroutine onto `executor`: it resumes inside a job posted
/// there, or goes straight on when it already runs there.
class ResumeOn {
public:
    explicit ResumeOn(Executor& executor) : executor_(executor) {}
    bool await_ready() const noexcept { return Executor::current() == &executor_; }
    void await_suspend(std::coroutine_handle<> awaiting) const {
        detail::resumeIn(&executor_, awaiting, currentCancellation());
    }
    void await_resume() const noexcept {}

private:
    Executor& executor_;
};

/// `co_await resumeOn(WorkerPool::shared())`: continue on that executor.
inline ResumeOn resumeOn(Executor& executor) {
    return ResumeOn(executor);
}
/// `co_await MainExecutor::shared()` is `co_await resumeOn(MainExecutor::shared())`.
inline ResumeOn operator co_await(Executor& executor) {
    return ResumeOn(executor);
}

/// The value type of the task that `F` returns when called with no arguments.
template <typename F>
using TaskValueOf = typename std::decay_t<std::invoke_result_t<F&>>::value_type;

namespace detail {

/// A fire-and-forget coroutine that frees itself when it ends; used to run task bodies.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept {
            return Detached{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

/// Runs `body()` to completion and hands its result to `sink`. The body (with what it captured) is
/// released before the sink runs, so waiters never see it alive.
template <typename F, typename Sink>
Detached runBody(F body, Sink sink) {
    using T = TaskValueOf<F>;
    Result<T> result;
    {
        std::optional<F> held(std::move(body));
        try {
            if constexpr (std::is_void_v<T>) {
                co_await (*held)();
                result.setValue();
            } else {
                result.setValue(co_await (*held)());
            }
        } catch (...) { // cancellation too: every error goes on to the waiters
            result.setError(std::current_exception());
        }
    }
    sink(std::move(result));
}

/// The job that starts a body; frees the frame if it is destroyed without running.
class StartJob {
public:
    StartJob(std::coroutine_handle<> handle, std::shared_ptr<CancellationState> cancellation)
        : handle_(handle), cancellation_(std::move(cancellation)) {}
    StartJob(StartJob&& other) noexcept
        : handle_(std::exchange(other.handle_, {})), cancellation_(std::move(other.cancellation_)) {
    }
    StartJob& operator=(StartJob&&) = delete;
    ~StartJob() {
        if (handle_)
            handle_.destroy();
    }
    void operator()() {
        CancellationScope scope(std::move(cancellation_));
        std::exchange(handle_, {}).resume();
    }

private:
    std::coroutine_handle<> handle_;
    std::shared_ptr<CancellationState> cancellation_;
};

/// Starts `body()` in a job of its own on `executor`, as a task with `cancellation` as its state,
/// and calls `sink(Result<T>&&)` when it ends (on `executor`). Never runs the body inside the call.
template <typename F, typename Sink>
void launch(Executor& executor, std::shared_ptr<CancellationState> cancellation, F&& body,
            Sink&& sink) {
    Detached run = runBody(std::forward<F>(body), std::forward<Sink>(sink));
    executor.post(StartJob(run.handle, std::move(cancellation)));
}

} // namespace detail

} // namespace concurrency
