// The shared pool of worker threads that image work, model runs and library writes run on.
#pragma once

#include "platform/concurrency/executor.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace concurrency {

/// A fixed set of threads running posted jobs in the order they were posted.
///
/// THREAD-SAFETY: every method may be called from any thread, including from the pool's own
/// jobs. The destructor runs the jobs still queued, then joins the threads; it must not be called
/// from one of the pool's threads.
class WorkerPool final : public Executor {
public:
    /// A pool of `threads` threads (at least one).
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// The process-wide pool, made on first use with one thread per core (at least two).
    static WorkerPool& shared();

    void post(Job job) override;
    bool isCurrent() const override;

    /// The number of threads.
    std::size_t threadCount() const { return threads_.size(); }

    /// Calls `body(i)` for every i in [0, count), spread over the pool and the calling thread, and
    /// returns when all calls have returned. Safe to call from a pool thread: the caller works
    /// through the indices itself rather than waiting for a busy pool. The first exception thrown
    /// by a body is rethrown here after the others have finished.
    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

private:
    void workerLoop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

/// `WorkerPool::shared().parallelFor(count, body)`.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

} // namespace concurrency
