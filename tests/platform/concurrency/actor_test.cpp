// Actors: one piece at a time, other operations let in while one awaits.
#include "platform/concurrency/serial_executor.h"
#include "platform/concurrency/task_handle.h"
#include "tests/platform/concurrency/test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace concurrency {
namespace {

using testing::Gate;

// Its log is touched only on the actor and has no lock: the thread sanitizer sees any overlap.
class Journal : public Actor {
public:
    // Parks on the gate halfway, which lets go of the actor while the operation is unfinished. The
    // number given to resume comes back from wait(), so resume(2) logs "slow resumes 2".
    Task<void> slow(Gate<int>& gate) {
        // The hop has to come before the first touch of log_: spawnDetached starts this body on
        // the worker pool, and the vector has no lock.
        co_await onActor();
        log_.push_back("slow starts");
        int step = co_await gate.wait();
        log_.push_back("slow resumes " + std::to_string(step));
    }
    Task<void> fast() {
        co_await onActor();
        log_.push_back("fast");
    }
    // Copies the log while on the actor, so the caller compares a vector of its own.
    Task<std::vector<std::string>> entries() {
        co_await onActor();
        co_return log_;
    }

private:
    std::vector<std::string> log_;
};

TEST(ActorTest, AnotherOperationRunsWhileOneIsSuspended) {
    Journal journal;
    Gate<int> gate;
    auto slow = spawnDetached([&] { return journal.slow(gate); });
    // Without this wait, fast could reach the actor before "slow starts" is logged and the
    // expected order would not hold.
    gate.waitUntilParked();
    auto fast = spawnDetached([&] { return journal.fast(); });
    // This is the heart of the test: the gate is still closed here, so if slow held the actor
    // across its await, this call would not return.
    fast.blockingGet();
    EXPECT_FALSE(slow.isDone());
    gate.take().resume(2);
    slow.blockingGet();
    EXPECT_EQ(syncWait(journal.entries()),
              (std::vector<std::string>{"slow starts", "fast", "slow resumes 2"}));
}

// Each increment runs in two pieces with a suspension between them.
class Tally : public Actor {
public:
    Task<void> increment() {
        co_await onActor();
        enter();
        ++first_;
        leave();
        co_await WorkerPool::shared(); // off the actor and back: other operations interleave
        // The line above left the coroutine on a pool thread, so it must come back before it
        // touches second_, a plain int.
        co_await onActor();
        enter();
        ++second_;
        leave();
    }
    Task<std::pair<int, int>> counts() {
        co_await onActor();
        co_return std::pair(first_, second_);
    }
    // An atomic read, so the test can call it without going through the actor.
    int mostAtOnce() const { return mostAtOnce_.load(); }

private:
    // Counts the pieces now inside and raises the recorded peak. If two pieces overlapped, the
    // later ++inside_ would give 2 and the peak would stay at 2 or more for the test to find.
    void enter() {
        const int now = ++inside_;
        int most = mostAtOnce_.load();
        // A failed exchange reloads `most` with the stored peak, so the loop ends once another
        // thread has recorded a count at least as high; a spurious failure just tries again.
        while (now > most && !mostAtOnce_.compare_exchange_weak(most, now)) {
        }
    }
    void leave() { --inside_; }

    int first_ = 0;
    int second_ = 0;
    // Both counters are atomic so that they would still count correctly if pieces did overlap,
    // which is the case they exist to catch.
    std::atomic<int> inside_{0};
    std::atomic<int> mostAtOnce_{0};
};

TEST(ActorTest, NeverRunsTwoPiecesAtOnce) {
    Tally tally;
    constexpr int threads = 6;
    constexpr int perThread = 150;
    std::vector<std::thread> callers;
    // Sized up front so that the threads need no lock: each writes its own slots, thread 2 for
    // instance 300 to 449, and the vector does not grow meanwhile.
    std::vector<TaskHandle<void>> handles(threads * perThread);
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                handles[t * perThread + i] = spawnDetached([&] { return tally.increment(); });
        });
    }
    for (auto& caller : callers)
        caller.join();
    // The joined threads have only spawned the increments. All must have ended before the totals
    // are read and before tally goes out of scope.
    for (auto& handle : handles)
        handle.blockingGet();
    // 6 threads with 150 increments each make 900 in both counters; an update lost to an overlap
    // would leave one of them short.
    EXPECT_EQ(syncWait(tally.counts()), std::pair(threads * perThread, threads * perThread));
    EXPECT_EQ(tally.mostAtOnce(), 1);
}

TEST(ActorTest, OperationRunsOnTheActorAndItsCallerComesBackHome) {
    struct Probe : Actor {
        Task<Executor*> where() {
            co_await onActor();
            co_return Executor::current();
        }
    } probe;
    MainExecutor main;
    Executor* inside = nullptr;
    Executor* after = nullptr;
    runOnMain(
        [&]() -> Task<void> {
            // where() finishes on the actor, yet the line after this await must run on main again,
            // because the caller returns to the executor it awaited from.
            inside = co_await probe.where();
            after = Executor::current();
        },
        main);
    EXPECT_EQ(inside, &probe.executor());
    EXPECT_TRUE(inside != &WorkerPool::shared());
    EXPECT_EQ(after, &main);
}

// A second load of the same key while the first runs joins it; the task is stored before its body
// (which also runs on the actor) can look.
class Loader : public Actor {
public:
    // The key is taken by value, so the coroutine keeps its own copy across suspensions. The gate
    // is a reference and must outlive the load.
    Task<std::string> load(std::string key, Gate<std::string>& gate) {
        co_await onActor();
        // From this lookup to the emplace below there is no co_await, so no other load can get in
        // between and start a second task for the same key.
        if (auto running = active_.find(key); running != active_.end()) {
            // The handle is copied out before the await, since the running body erases the map
            // entry and would leave the iterator dangling.
            TaskHandle<std::string> joined = running->second;
            ++joins_;
            co_return co_await joined;
        }
        // spawn queues the body as a later job on this same actor. The current piece goes on to
        // its next co_await first, so the emplace is done by the time the body looks.
        TaskHandle<std::string> task = spawn(executor(), [this, key, &gate]() -> Task<std::string> {
            storedBeforeBody_ = active_.count(key) == 1;
            std::string bytes = co_await gate.wait();
            // Back on the actor after the gate, so the map may be changed here. With the entry
            // gone, a later load of this key starts afresh.
            active_.erase(key);
            ++bodies_;
            co_return bytes;
        });
        active_.emplace(key, task);
        co_return co_await task;
    }
    bool storedBeforeBody_ = false;
    int bodies_ = 0;
    // Atomic because the test thread polls it from outside the actor; the two fields above are
    // read on the actor instead.
    std::atomic<int> joins_{0};

private:
    std::map<std::string, TaskHandle<std::string>> active_;
};

TEST(ActorTest, SecondCallerJoinsTheRunningTaskStoredBeforeItsBodyRan) {
    Loader loader;
    Gate<std::string> gate;
    auto first = spawnDetached([&] { return loader.load("photo-1", gate); });
    gate.waitUntilParked();
    auto second = spawnDetached([&] { return loader.load("photo-1", gate); });
    // The gate must stay closed until the second load has joined. Otherwise the first body could
    // erase its entry, and the second load would start a body that waits on the gate with nobody
    // to resume it.
    while (loader.joins_ == 0)
        std::this_thread::yield();
    gate.take().resume(std::string("bytes"));
    EXPECT_EQ(first.blockingGet(), "bytes");
    EXPECT_EQ(second.blockingGet(), "bytes");
    syncWait([&]() -> Task<void> {
        // Hops to the loader's executor because the fields read next are plain and belong to the
        // actor.
        co_await resumeOn(loader.executor());
        EXPECT_TRUE(loader.storedBeforeBody_);
        EXPECT_EQ(loader.bodies_, 1);
    }());
}

TEST(ActorTest, SerialExecutorRunsJobsInTheOrderPosted) {
    SerialExecutor serial;
    std::vector<int> order; // only touched by the serial executor's jobs
    std::atomic<bool> done{false};
    for (int i = 0; i < 100; ++i)
        serial.post([&order, i] { order.push_back(i); });
    // Posted last, so in a serial order it runs after all 100 pushes. Its atomic store is what
    // lets the test thread then read `order` without a lock.
    serial.post([&] { done = true; });
    while (!done)
        std::this_thread::yield();
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
}

} // namespace
} // namespace concurrency
