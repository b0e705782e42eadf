#include "platform/concurrency/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

namespace concurrency {

namespace {
// Read only out of line (see executor.cpp): a coroutine may resume on another thread.
thread_local const WorkerPool* currentPool = nullptr;
} // namespace

WorkerPool::WorkerPool(std::size_t threads) {
    threads = std::max<std::size_t>(1, threads);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { workerLoop(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

WorkerPool& WorkerPool::shared() {
    // Never destroyed: jobs may still be posted while static destructors run.
    static WorkerPool* pool =
        new WorkerPool(std::max<std::size_t>(2, std::thread::hardware_concurrency()));
    return *pool;
}

void WorkerPool::post(Job job) {
    // Notified under the lock: once it is released, the thread running the job may end the
    // executor's life, so nothing of it may be touched after.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    wake_.notify_one();
}

__attribute__((noinline)) bool WorkerPool::isCurrent() const {
    return currentPool == this;
}

void WorkerPool::workerLoop() {
    currentPool = this;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Queued jobs still run at shutdown, so no coroutine frame is left suspended.
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        ExecutorScope scope(this);
        job();
    }
}

void WorkerPool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0)
        return;
    if (count == 1) {
        body(0);
        return;
    }
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::size_t count = 0;
        std::mutex mutex;
        std::condition_variable done;
        std::size_t finished = 0;
        std::exception_ptr error;
        const std::function<void(std::size_t)>* body = nullptr;

        // Takes indices until none are left; returns how many this call ran.
        std::size_t drain() {
            std::size_t ran = 0;
            for (std::size_t i; (i = next.fetch_add(1)) < count; ++ran) {
                try {
                    (*body)(i);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!error)
                        error = std::current_exception();
                }
            }
            return ran;
        }
        void finish(std::size_t ran) {
            if (ran == 0)
                return;
            std::lock_guard lock(mutex);
            finished += ran;
            if (finished == count)
                done.notify_all();
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->body = &body;

    const std::size_t helpers = std::min(count - 1, threadCount());
    for (std::size_t h = 0; h < helpers; ++h) {
        post([shared] { shared->finish(shared->drain()); });
    }
    shared->finish(shared->drain());
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->finished == shared->count; });
    if (shared->error)
        std::rethrow_exception(shared->error);
}

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    WorkerPool::shared().parallelFor(count, body);
}

} // namespace concurrency
