#include "platform/concurrency/main_executor.h"

#include <cassert>

namespace concurrency {

MainExecutor::~MainExecutor() {
    // Run what is left so no suspended coroutine frame is leaked.
    drain();
}

MainExecutor& MainExecutor::shared() {
    // Never destroyed: worker threads may still post to it while static destructors run.
    static MainExecutor* executor = new MainExecutor();
    return *executor;
}

void MainExecutor::post(Job job) {
    // Notified under the lock: once it is released, the thread running the job may end the
    // executor's life, so nothing of it may be touched after.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    wake_.notify_one();
}

// noinline: pthread_self is declared const, so once inlined into a coroutine its result could be
// reused after the coroutine resumed on another thread.
__attribute__((noinline)) bool MainExecutor::isCurrent() const {
    return mainThread_.load() == std::this_thread::get_id();
}

__attribute__((noinline)) bool MainExecutor::isCurrentOrUnclaimed() const {
    const std::thread::id main = mainThread_.load();
    return main == std::thread::id{} || main == std::this_thread::get_id();
}

void MainExecutor::bindToCurrentThread() {
    mainThread_.store(std::this_thread::get_id());
}

void MainExecutor::claimThread() {
    std::thread::id main{};
    const std::thread::id self = std::this_thread::get_id();
    if (!mainThread_.compare_exchange_strong(main, self))
        assert(main == self && "the main loop is driven from the main thread only");
}

bool onMainThread() {
    return MainExecutor::shared().isCurrentOrUnclaimed();
}

bool MainExecutor::runOne() {
    claimThread();
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty())
            return false;
        job = std::move(queue_.front());
        queue_.pop_front();
    }
    runJob(job);
    return true;
}

bool MainExecutor::runOneWaiting(std::chrono::milliseconds timeout) {
    claimThread();
    Job job;
    {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, timeout, [this] { return !queue_.empty() || stopRequested_; }))
            return false;
        if (queue_.empty())
            return false;
        job = std::move(queue_.front());
        queue_.pop_front();
    }
    runJob(job);
    return true;
}

void MainExecutor::runJob(Job& job) {
    ExecutorScope scope(this);
    job();
}

std::size_t MainExecutor::drain() {
    std::size_t ran = 0;
    while (runOne())
        ++ran;
    return ran;
}

void MainExecutor::run() {
    claimThread();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopRequested_ || !queue_.empty(); });
            if (stopRequested_) {
                stopRequested_ = false;
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        runJob(job);
    }
}

void MainExecutor::stop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    wake_.notify_all();
}

std::size_t MainExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

} // namespace concurrency
