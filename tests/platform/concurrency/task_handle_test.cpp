// Unstructured tasks: many waiters on many threads, cancellation, starting and shutdown.
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task_handle.h"
#include "tests/platform/concurrency/test_support.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace concurrency {
namespace {

using testing::Counted;
using testing::Gate;
using testing::TestError;

// What one waiter saw: the value, or the address and message of the error object.
struct Outcome {
    std::string value;
    // Used only for comparing addresses and not dereferenced, as the exception object may be gone
    // by then; the text is copied to `message` for that reason.
    const void* error = nullptr;
    std::string message;
};

// Turns a TestError into plain data that can be compared between waiters; other exceptions pass
// through. The handle is taken by value, so the coroutine keeps its own copy while suspended.
Task<Outcome> awaitOutcome(TaskHandle<std::string> handle) {
    Outcome outcome;
    try {
        outcome.value = co_await handle;
    } catch (const TestError& error) {
        // The catch is by reference, so this is the address of the thrown object itself. Catching
        // by value would give the address of a local copy.
        outcome.error = &error;
        outcome.message = error.what();
    }
    co_return outcome;
}

// The parameter says whether the shared task fails.
class SharedTaskTest : public ::testing::TestWithParam<bool> {};

TEST_P(SharedTaskTest, EveryWaiterOnEveryThreadGetsTheSameResult) {
    const bool fails = GetParam();
    Gate<std::string> gate;
    TaskHandle<std::string> shared =
        spawnDetached([&gate]() -> Task<std::string> { co_return co_await gate.wait(); });
    // Makes sure that a continuation is waiting at the gate before the finisher takes it.
    gate.waitUntilParked();

    // Main-bound waiters, suspended on the handle for certain before it ends.
    MainExecutor main;
    std::vector<TaskHandle<Outcome>> mainWaiters;
    for (int i = 0; i < 3; ++i)
        mainWaiters.push_back(spawn(main, awaitOutcome(shared)));
    // Runs each of the three waiters up to its await on the unfinished task. Nothing else drives
    // this main executor, so they can't go further until runUntil below.
    main.drain();
    ASSERT_FALSE(shared.isDone());

    // Pool waiters and plain threads, racing with the end.
    std::vector<TaskHandle<Outcome>> poolWaiters;
    for (int i = 0; i < 4; ++i)
        poolWaiters.push_back(spawnDetached([shared] { return awaitOutcome(shared); }));
    // Sized before the threads start, because each keeps a reference to its own slot and a
    // reallocation would leave it dangling.
    std::vector<Outcome> threadOutcomes(4);
    std::vector<std::thread> threads;
    for (auto& slot : threadOutcomes)
        threads.emplace_back([&slot, shared] { slot = syncWait(awaitOutcome(shared)); });

    std::thread finisher([&gate, fails] {
        auto continuation = gate.take();
        if (fails)
            continuation.resumeThrowing(TestError("no network"));
        else
            continuation.resume(std::string("photo bytes"));
    });
    finisher.join();
    for (auto& thread : threads)
        thread.join();
    // The shared task's end only queues the main-bound waiters, so this thread must run main's
    // jobs until all three are done.
    ASSERT_TRUE(main.runUntil([&] {
        for (auto& waiter : mainWaiters)
            if (!waiter.isDone())
                return false;
        return true;
    }));

    std::vector<Outcome> outcomes = threadOutcomes;
    for (auto& waiter : mainWaiters)
        outcomes.push_back(waiter.get());
    // Unlike the main waiters, these may still be running on the pool, so the test blocks for
    // them.
    for (auto& waiter : poolWaiters)
        outcomes.push_back(waiter.blockingGet());
    // Null in the value case, so the same variable serves both cases in the check of the late
    // waiter.
    const void* firstError = outcomes.front().error;
    for (const Outcome& outcome : outcomes) {
        if (fails) {
            EXPECT_NE(outcome.error, nullptr);
            EXPECT_EQ(outcome.error, firstError) << "one error object for everyone";
            EXPECT_EQ(outcome.message, "no network");
        } else {
            EXPECT_EQ(outcome.error, nullptr);
            EXPECT_EQ(outcome.value, "photo bytes");
        }
    }
    // Late waiters see the same.
    Outcome late = syncWait(awaitOutcome(shared));
    EXPECT_EQ(late.value, outcomes.front().value);
    EXPECT_EQ(late.error, firstError);
}

INSTANTIATE_TEST_SUITE_P(ValueAndError, SharedTaskTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Error" : "Value"; });

TEST(TaskHandleTest, SpawnStartsTheBodyInALaterJobOnItsExecutor) {
    MainExecutor main;
    Executor* ranOn = nullptr;
    TaskHandle<int> handle = spawn(main, [&]() -> Task<int> {
        ranOn = Executor::current();
        co_return 3;
    });
    // spawn has only queued the job, and main runs nothing until it is drained, so the body can't
    // have started.
    EXPECT_EQ(ranOn, nullptr);
    EXPECT_FALSE(handle.isDone());
    main.drain();
    EXPECT_EQ(ranOn, &main);
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(handle.get(), 3);
}

TEST(TaskHandleTest, BodyKeepsItsCapturesUntilItEndsAndReleasesThemBeforeWaitersResume) {
    const int before = Counted::alive;
    MainExecutor main;
    Gate<int> gate;
    // Stays at -1 if the waiter's line after its await is not reached.
    int aliveWhenWaiterResumed = -1;
    TaskHandle<int> handle = spawn(
        main, [counted = Counted{}, &gate]() -> Task<int> { co_return co_await gate.wait(); });
    // The handle is copied into the closure, the rest is captured by reference. This waiter is
    // spawned second, so in one drain the body parks on the gate first and the waiter then
    // suspends on the handle.
    auto waiter = spawn(main, [&, handle]() -> Task<void> {
        co_await handle;
        aliveWhenWaiterResumed = Counted::alive;
    });
    main.drain();
    EXPECT_GT(Counted::alive, before) << "the running body keeps its captures";
    gate.take().resume(1);
    // One drain runs both the end of the body and the waiter. The captures must be destroyed
    // between the two, or the waiter would still count the Counted object.
    main.drain();
    ASSERT_TRUE(waiter.isDone());
    EXPECT_EQ(aliveWhenWaiterResumed, before);
}

TEST(TaskHandleTest, CancelledBodySeesItThroughIsCancelledAndCheckCancellation) {
    MainExecutor main;
    Gate<int> gate;
    bool sawCancelled = false;
    TaskHandle<int> handle = spawn(main, [&]() -> Task<int> {
        EXPECT_FALSE(isCancelled());
        int value = co_await gate.wait();
        // Cancelling does not break off the wait at the gate: the value still arrives, and the
        // body learns of the cancellation by asking.
        sawCancelled = isCancelled();
        // Throws here, so the co_return below is not reached and the handle ends with
        // CancellationError though the gate gave a value.
        checkCancellation();
        co_return value;
    });
    main.drain();
    EXPECT_FALSE(handle.isCancelled());
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    gate.take().resume(1);
    main.drain();
    EXPECT_TRUE(sawCancelled);
    EXPECT_THROW(handle.get(), CancellationError);
}

TEST(TaskHandleTest, CancellationReachesWhatTheTaskAwaits) {
    MainExecutor main;
    ManualClock clock;
    // The sleep sits one Task below the spawned body, so the cancel must pass down through a
    // directly awaited task. Awaiting a handle, as in the next test, does not pass it on.
    auto nested = [&]() -> Task<void> { co_await sleep(clock, std::chrono::hours(1)); };
    TaskHandle<void> handle = spawn(main, [&]() -> Task<void> { co_await nested(); });
    main.drain();
    ASSERT_EQ(clock.pendingCount(), 1u);
    handle.cancel();
    main.drain();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), CancellationError);
    EXPECT_EQ(clock.pendingCount(), 0u) << "the cancelled sleep's wake is dropped";
}

TEST(TaskHandleTest, AWaiterBeingCancelledLeavesTheSharedTaskAlone) {
    MainExecutor main;
    Gate<int> gate;
    TaskHandle<int> shared = spawn(main, [&]() -> Task<int> { co_return co_await gate.wait(); });
    TaskHandle<int> waiter = spawn(main, [shared]() -> Task<int> { co_return co_await shared; });
    main.drain();
    waiter.cancel();
    EXPECT_FALSE(shared.isCancelled());
    // The shared task still ends normally, and the cancelled waiter gets its 9 because its body
    // doesn't check for cancellation.
    gate.take().resume(9);
    main.drain();
    EXPECT_EQ(waiter.get(), 9) << "awaiting a handle is not a cancellable wait";
}

TEST(TaskHandleTest, DroppingEveryHandleLetsTheTaskRunToItsEnd) {
    MainExecutor main;
    bool finished = false;
    // The returned handle is dropped at once. The hops to the pool and back make the task suspend
    // with no handle left, so it must keep itself alive.
    spawn(main, [&]() -> Task<void> {
        co_await WorkerPool::shared();
        co_await main;
        finished = true;
    });
    // `finished` can be a plain bool: it is set by a job on main, and this thread is the one
    // running main's jobs.
    ASSERT_TRUE(main.runUntil([&] { return finished; }));
}

TEST(TaskHandleTest, CompletedAndFailedHandlesAnswerAtOnce) {
    TaskHandle<int> value = TaskHandle<int>::completed(4);
    TaskHandle<void> done = TaskHandle<void>::completed();
    TaskHandle<int> failed = TaskHandle<int>::failed(std::make_exception_ptr(TestError("gone")));
    EXPECT_TRUE(value.isDone());
    EXPECT_EQ(syncWait(value), 4);
    EXPECT_NO_THROW(syncWait(done));
    EXPECT_THROW(syncWait(failed), TestError);
    // Handles compare by the task they refer to, so a copy is equal to its source; a default-made
    // handle refers to no task and tests false.
    EXPECT_TRUE(value == TaskHandle<int>(value));
    EXPECT_FALSE(value == failed);
    EXPECT_FALSE(TaskHandle<int>());
}

TEST(TaskHandleTest, MainBoundAndDetachedTasksRunWhereTheirNamesSay) {
    Executor* detachedOn = nullptr;
    auto detached = spawnDetached([&]() -> Task<void> {
        detachedOn = Executor::current();
        co_return;
    });
    // Waiting for the end also makes it sound to read detachedOn, a plain pointer written on a
    // pool thread.
    detached.blockingGet();
    EXPECT_EQ(detachedOn, &WorkerPool::shared());

    Executor* mainOn = nullptr;
    auto onMain = spawnOnMain([&]() -> Task<void> {
        mainOn = Executor::current();
        co_return;
    });
    // This thread has to drive the shared main executor itself; blocking on the handle would stop
    // the thread that is to run the task.
    ASSERT_TRUE(MainExecutor::shared().runUntil([&] { return onMain.isDone(); }));
    EXPECT_EQ(mainOn, &MainExecutor::shared());
}

TEST(TaskHandleTest, ExecutorsRunQueuedTasksAtShutdownSoNoFrameLeaks) {
    const int before = Counted::alive;
    int ran = 0;
    {
        // Neither executor is waited for or drained, so leaving the block must finish whatever is
        // still queued.
        MainExecutor main;
        WorkerPool pool(1);
        for (Executor* executor : std::initializer_list<Executor*>{&main, &pool}) {
            // `executor` is copied because the loop variable is gone when the body runs; `ran`
            // lives outside the block and may be taken by reference.
            spawn(*executor, [counted = Counted{}, &ran, executor]() -> Task<void> {
                // Asks for its own executor once more, possibly while that executor is shutting
                // down, and must still get to the line below.
                co_await resumeOn(*executor);
                // Needs no atomic: locals are destroyed in reverse order, so the pool is finished
                // before main's destructor runs the other task.
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran, 2);
    // Each queued task owned a Counted in its captures, so a frame left behind would keep the
    // count above its start.
    EXPECT_EQ(Counted::alive, before);
}

} // namespace
} // namespace concurrency
