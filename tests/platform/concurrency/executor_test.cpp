// Executors mark themselves current while they run a job: every await records that executor to
// come back to, so an executor that forgets it sends coroutines home to the wrong thread.
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/serial_executor.h"
#include "platform/concurrency/worker_pool.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace concurrency {
namespace {

// What a job saw of the executor running it.
struct Seen {
    Executor* current = nullptr;
    bool isCurrent = false;
    Executor* afterInnerJob = nullptr;
};

// Posts one job to `executor`, lets `run` drive it, and gives what the job saw.
template <typename Run>
Seen seenInsideAJob(Executor& executor, Run run) {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    Seen seen;
    executor.post([&] {
        std::lock_guard lock(mutex);
        seen.current = Executor::current();
        seen.isCurrent = executor.isCurrent();
        done = true;
        ran.notify_all();
    });
    run();
    std::unique_lock lock(mutex);
    ran.wait(lock, [&] { return done; });
    return seen;
}

TEST(ExecutorTest, EveryExecutorIsCurrentInsideItsOwnJobsAndNoneOutside) {
    MainExecutor main;
    WorkerPool pool(2);
    SerialExecutor serial(pool);
    struct Case {
        const char* name;
        Executor& executor;
        bool drainMain;
    };
    for (const Case& c : {Case{"main", main, true}, Case{"pool", pool, false},
                          Case{"serial on the pool", serial, false}}) {
        SCOPED_TRACE(c.name);
        const Seen seen = seenInsideAJob(c.executor, [&] {
            if (c.drainMain)
                main.drain();
        });
        EXPECT_EQ(seen.current, &c.executor);
        EXPECT_TRUE(seen.isCurrent);
    }
    EXPECT_EQ(Executor::current(), nullptr) << "the test thread runs no job";
}

TEST(ExecutorTest, ScopesNestAndRestoreTheOuterExecutor) {
    WorkerPool pool(1);
    SerialExecutor serial(pool);
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    Seen seen;
    pool.post([&] {
        {
            ExecutorScope inner(&serial); // as a serial executor's job on a pool thread
            seen.current = Executor::current();
        }
        std::lock_guard lock(mutex);
        seen.afterInnerJob = Executor::current();
        done = true;
        ran.notify_all();
    });
    std::unique_lock lock(mutex);
    ran.wait(lock, [&] { return done; });
    EXPECT_EQ(seen.current, &serial);
    EXPECT_EQ(seen.afterInnerJob, &pool);
}

} // namespace
} // namespace concurrency
