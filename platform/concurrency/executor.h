// Executors: where a piece of work runs. The main executor, the shared worker pool and the
// serial executors behind actors all implement this one interface.
#pragma once

#include "platform/concurrency/job.h"

namespace concurrency {

/// Something that runs posted jobs, later and in its own context.
///
/// THREAD-SAFETY: `post` and `isCurrent` may be called from any thread.
class Executor {
public:
    virtual ~Executor() = default;
    /// Queues `job` to run later on this executor; never runs it inside the call. Every posted job
    /// runs once, at the latest when the executor shuts down: a job may hold a suspended coroutine.
    virtual void post(Job job) = 0;
    /// True when the calling thread is running a job of this executor right now.
    virtual bool isCurrent() const = 0;

    /// The executor whose job the calling thread is running, innermost first (an actor's job
    /// running on a pool thread gives the actor), or null outside any job. Coroutines come back to
    /// this executor after they suspend.
    static Executor* current();
};

/// Marks the calling thread as running a job of `executor` (null: of none) for the scope's
/// lifetime; executors wrap every job they run in one.
class ExecutorScope {
public:
    explicit ExecutorScope(Executor* executor);
    ~ExecutorScope();
    ExecutorScope(const ExecutorScope&) = delete;
    ExecutorScope& operator=(const ExecutorScope&) = delete;

private:
    Executor* previous_;
};

} // namespace concurrency
