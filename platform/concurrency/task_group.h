// A throwing task group: children that run at once and in parallel, whose results are collected
// by the order they were added in; the first failure cancels the others and is rethrown.
//
//   Task<std::vector<Thumbnail>> makeThumbnails(std::vector<Mask> masks) {
//       ThrowingTaskGroup<Thumbnail> group(WorkerPool::shared());
//       for (const Mask& mask : masks)
//           group.addTask([mask]() -> Task<Thumbnail> { co_return cutOut(mask); });
//       co_return co_await group.waitAll();   // thumbnails in the masks' order
//   }
#pragma once

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/worker_pool.h"

#include <cassert>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace concurrency {

/// Children of the calling task, each started at once in its own job on the group's executor.
/// The group's cancellation state is a child of the creating task's: cancelling that task cancels
/// every child. `waitAll` resumes once every child has ended.
///
/// THREAD-SAFETY: the group itself is used by the coroutine that made it; its children run
/// anywhere. Destroying the group before `waitAll` has returned cancels the children still running
/// (they end on their own; nothing waits for them).
template <typename T>
class ThrowingTaskGroup {
    static_assert(!std::is_void_v<T>, "a group collects values: use a small value type");

public:
    /// A group whose children run on `executor`; call it inside the task the children belong to.
    explicit ThrowingTaskGroup(Executor& executor = WorkerPool::shared())
        : executor_(executor), state_(std::make_shared<State>()) {
        state_->cancellation = CancellationState::makeChild(currentCancellation());
    }
    ~ThrowingTaskGroup() {
        if (!finished_)
            state_->cancellation->cancel();
    }
    ThrowingTaskGroup(const ThrowingTaskGroup&) = delete;
    ThrowingTaskGroup& operator=(const ThrowingTaskGroup&) = delete;

    /// Starts `body()` (a callable returning a `Task<T>`, kept alive until it ends) as child number
    /// `size()` before the call.
    template <typename F>
    void addTask(F&& body) {
        static_assert(std::is_same_v<TaskValueOf<F>, T>, "a child's task must give the group's T");
        std::size_t index;
        {
            std::lock_guard lock(state_->mutex);
            assert(!state_->waiting && "addTask after waitAll");
            index = state_->results.size();
            state_->results.emplace_back();
            ++state_->running;
        }
        detail::launch(executor_, state_->cancellation, std::forward<F>(body),
                       [state = state_, index](detail::Result<T>&& result) {
                           state->childEnded(index, std::move(result));
                       });
    }

    /// The number of children added.
    std::size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->results.size();
    }
    /// Cancels every child.
    void cancelAll() { state_->cancellation->cancel(); }

    class Awaiter {
    public:
        explicit Awaiter(ThrowingTaskGroup& group) : group_(group) {}
        bool await_ready() const { return false; }
        bool await_suspend(std::coroutine_handle<> awaiting) {
            const std::shared_ptr<State> state = group_.state_;
            std::lock_guard lock(state->mutex);
            state->waiting = true;
            if (state->running == 0)
                return false;
            state->waiter = awaiting;
            state->waiterExecutor = Executor::current();
            state->waiterCancellation = currentCancellation();
            return true;
        }
        std::vector<T> await_resume() {
            group_.finished_ = true;
            State& state = *group_.state_;
            if (state.firstError)
                std::rethrow_exception(state.firstError);
            std::vector<T> values;
            values.reserve(state.results.size());
            for (auto& result : state.results)
                values.push_back(std::move(*result));
            return values;
        }

    private:
        ThrowingTaskGroup& group_;
    };

    /// Waits until every child has ended; gives their values in the order they were added, or
    /// rethrows the first failure (after which the others were cancelled and have ended).
    /// Resumes on the awaiter's executor (posted there), or straight on when all have ended.
    Awaiter waitAll() { return Awaiter(*this); }

private:
    struct State {
        void childEnded(std::size_t index, detail::Result<T>&& result) {
            bool cancelOthers = false;
            std::coroutine_handle<> resume;
            Executor* executor = nullptr;
            std::shared_ptr<CancellationState> resumeCancellation;
            {
                std::lock_guard lock(mutex);
                if (result.hasError()) {
                    if (!firstError) {
                        firstError = result.error();
                        cancelOthers = true;
                    }
                } else {
                    results[index].emplace(result.take());
                }
                if (--running == 0 && waiter) {
                    resume = std::exchange(waiter, {});
                    executor = waiterExecutor;
                    resumeCancellation = std::move(waiterCancellation);
                }
            }
            if (cancelOthers)
                cancellation->cancel();
            if (resume)
                detail::resumeIn(executor, resume, std::move(resumeCancellation));
        }

        mutable std::mutex mutex;
        std::vector<std::optional<T>> results;
        std::size_t running = 0;
        bool waiting = false;
        std::exception_ptr firstError;
        std::coroutine_handle<> waiter;
        Executor* waiterExecutor = nullptr;
        std::shared_ptr<CancellationState> waiterCancellation;
        std::shared_ptr<CancellationState> cancellation;
    };

    Executor& executor_;
    std::shared_ptr<State> state_;
    bool finished_ = false;
};

} // namespace concurrency
