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
    /// Queues `job` to run later on this executor; never runs it inside the call.
    virtual void post(Job job) = 0;
    /// True when the calling thread is running a job of this executor right now.
    virtual bool isCurrent() const = 0;
};

} // namespace concurrency
