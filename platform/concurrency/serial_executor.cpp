/*
 * Runs jobs one at a time on top of another executor. post queues a job and, unless a turn is
 * already scheduled, posts runNext to the target; runNext runs one job and posts itself again
 * while more remain.
 */
#include "platform/concurrency/serial_executor.h"

#include <cassert>

namespace concurrency {

// Posted turns share ownership of this, so runNext can still lock it after its job has destroyed
// the executor.
struct SerialExecutor::Queue {
    SerialExecutor* owner;
    Executor* target;
    std::mutex mutex;
    std::deque<Job> jobs;
    bool scheduled = false;
};

SerialExecutor::SerialExecutor(Executor& target)
    : target_(target), queue_(std::make_shared<Queue>()) {
    queue_->owner = this;
    queue_->target = &target;
}

SerialExecutor::~SerialExecutor() {
    std::lock_guard lock(queue_->mutex);
    assert(queue_->jobs.empty() && "an actor destroyed while its operations still run");
}

void SerialExecutor::post(Job job) {
    bool schedule = false;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
        schedule = !std::exchange(queue_->scheduled, true);
    }
    if (schedule)
        target_.post([queue = queue_] { runNext(queue); });
}

bool SerialExecutor::isCurrent() const {
    return Executor::current() == this;
}

void SerialExecutor::runNext(const std::shared_ptr<Queue>& queue) {
    // One job per turn of the target, so a busy actor does not starve the pool's other work.
    Job job;
    {
        std::lock_guard lock(queue->mutex);
        assert(!queue->jobs.empty());
        job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
    }
    {
        ExecutorScope scope(queue->owner);
        job();
    }
    bool more = false;
    {
        std::lock_guard lock(queue->mutex);
        // `scheduled` stays true while the job runs, so its own posts only queue. Clearing it
        // under the lock that checks for emptiness means a racing post is either seen here or
        // schedules a new turn.
        more = !queue->jobs.empty();
        if (!more)
            queue->scheduled = false;
    }
    if (more)
        queue->target->post([queue] { runNext(queue); });
}

} // namespace concurrency
