/*
 * A mutex guards the done flag and the waiter list together, so a coroutine either queues in time
 * for `finish` to resume it or learns not to suspend.
 */
#include "platform/concurrency/task_handle.h"

namespace concurrency::detail {

bool TaskStateBase::isDone() const {
    std::lock_guard lock(mutex_);
    return done_;
}

bool TaskStateBase::addWaiter(std::coroutine_handle<> awaiting) {
    std::lock_guard lock(mutex_);
    if (done_)
        return false;
    waiters_.push_back({awaiting, Executor::current(), currentCancellation()});
    return true;
}

void TaskStateBase::wait() const {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return done_; });
}

void TaskStateBase::finish() {
    std::vector<Waiter> waiters;
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        waiters.swap(waiters_);
        ended_.notify_all();
    }
    // Runs after the lock is released: a waiter with no executor resumes inline here, and would
    // deadlock if it used this state again.
    for (auto& waiter : waiters)
        resumeIn(waiter.executor, waiter.handle, std::move(waiter.cancellation));
}

} // namespace concurrency::detail
