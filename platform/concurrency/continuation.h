// Continuations: turn a completion-handler call into an await that resumes exactly once, from
// whichever thread the completion arrives on.
//
//   Task<Record> fetch(Database& db, std::string name) {
//       co_return co_await withContinuation<Record>([&](Continuation<Record> continuation) {
//           db.fetch(name, [continuation](std::optional<Record> record, Error* error) {
//               if (record) continuation.resume(*record);
//               else continuation.resumeThrowing(FetchError(error));
//           });
//       });
//   }
#pragma once

#include "platform/concurrency/task.h"

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace concurrency {

/// Thrown at the await when every copy of its continuation was dropped without a resume, so that
/// a completion handler that is never called cannot leave the awaiter suspended forever.
class BrokenContinuationError : public std::exception {
public:
    const char* what() const noexcept override {
        return "The continuation was dropped without being resumed";
    }
};

namespace detail {

/// One suspended coroutine waiting for one event that may happen on any thread, even before the
/// coroutine has finished suspending. `prepare`, then arrange the event, then `commit`; the event
/// calls `fire` once.
class Suspension {
public:
    /// Records the awaiting coroutine, the executor it is on and its task's cancellation state.
    void prepare(std::coroutine_handle<> awaiting);
    /// True: stay suspended, `fire` resumes. False: the event came first, go straight on.
    bool commit();
    /// Resumes the coroutine (posted to its executor, or on this thread when it has none), or lets
    /// `commit` return false when it has not suspended yet. Called at most once.
    void fire();

private:
    enum Phase : int { starting, suspended, fired };
    std::atomic<int> phase_{starting};
    std::coroutine_handle<> handle_;
    Executor* executor_ = nullptr;
    std::shared_ptr<CancellationState> cancellation_;
};

template <typename T>
class ContinuationState {
public:
    template <typename... Args>
    bool resume(Args&&... value) {
        if (claimed_.exchange(true, std::memory_order_acq_rel))
            return false;
        result_.setValue(std::forward<Args>(value)...);
        suspension_.fire();
        return true;
    }
    bool resumeThrowing(std::exception_ptr error) {
        if (claimed_.exchange(true, std::memory_order_acq_rel))
            return false;
        result_.setError(std::move(error));
        suspension_.fire();
        return true;
    }
    Suspension& suspension() { return suspension_; }
    Result<T>& result() { return result_; }

private:
    std::atomic<bool> claimed_{false};
    Result<T> result_;
    Suspension suspension_;
};

/// Shared by every copy of a continuation; its end without a resume is a broken continuation.
template <typename T>
class ContinuationToken {
public:
    explicit ContinuationToken(std::shared_ptr<ContinuationState<T>> state)
        : state_(std::move(state)) {}
    ContinuationToken(const ContinuationToken&) = delete;
    ContinuationToken& operator=(const ContinuationToken&) = delete;
    ~ContinuationToken() {
        state_->resumeThrowing(std::make_exception_ptr(BrokenContinuationError()));
    }
    ContinuationState<T>& state() const { return *state_; }

private:
    std::shared_ptr<ContinuationState<T>> state_;
};

} // namespace detail

/// The resume side of `withContinuation`: copyable, so that it fits any callback.
///
/// THREAD-SAFETY: copy, resume and destroy from any thread. The first resume wins; later ones are
/// ignored and return false. When the last copy is destroyed unresumed, the awaiter throws
/// `BrokenContinuationError`.
template <typename T>
class Continuation {
public:
    explicit Continuation(std::shared_ptr<detail::ContinuationToken<T>> token)
        : token_(std::move(token)) {}

    /// Resumes the awaiter with `value` (no argument for `void`); false when already resumed.
    template <typename... Args>
    bool resume(Args&&... value) const {
        return token_->state().resume(std::forward<Args>(value)...);
    }
    /// Resumes the awaiter by throwing `error` at its await; false when already resumed.
    bool resumeThrowing(std::exception_ptr error) const {
        return token_->state().resumeThrowing(std::move(error));
    }
    /// `resumeThrowing(std::make_exception_ptr(error))`.
    template <typename E>
    requires std::is_base_of_v<std::exception, std::decay_t<E>>
    bool resumeThrowing(E&& error) const {
        return resumeThrowing(std::make_exception_ptr(std::forward<E>(error)));
    }

private:
    std::shared_ptr<detail::ContinuationToken<T>> token_;
};

/// Awaitable of `withContinuation`.
template <typename T, typename Start>
class ContinuationAwaiter {
public:
    explicit ContinuationAwaiter(Start start)
        : start_(std::move(start)), state_(std::make_shared<detail::ContinuationState<T>>()) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) {
        // Held on this stack: once committed, the awaiter (in the frame) may already be gone.
        const std::shared_ptr<detail::ContinuationState<T>> state = state_;
        state->suspension().prepare(awaiting);
        {
            // Kept here across the call, so that a throwing `start` is not taken for a dropped
            // continuation while its copies unwind.
            auto token = std::make_shared<detail::ContinuationToken<T>>(state);
            try {
                start_(Continuation<T>(token));
            } catch (...) {
                state->resumeThrowing(std::current_exception());
            }
        }
        return state->suspension().commit();
    }
    T await_resume() { return state_->result().take(); }

private:
    Start start_;
    std::shared_ptr<detail::ContinuationState<T>> state_;
};

/// Suspends the calling coroutine and calls `start(Continuation<T>)` (inside the await); the
/// coroutine resumes with what the continuation is resumed with. It resumes on its own executor
/// (posted there), or, on no executor, on the resuming thread; resumed inside `start`, it goes
/// straight on. An exception thrown by `start` is thrown at the await. Cancellation does not end
/// the wait: the completion decides.
template <typename T, typename Start>
ContinuationAwaiter<T, std::decay_t<Start>> withContinuation(Start&& start) {
    return ContinuationAwaiter<T, std::decay_t<Start>>(std::forward<Start>(start));
}

} // namespace concurrency
