// Clocks, sleeps and timeouts: manual time in tests, prompt cancellation, no leaked sleepers.
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/sleep.h"
#include "tests/platform/concurrency/test_support.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace concurrency {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::waitForPendingWakes;

TEST(ManualClockTest, FiresDueWakesInDeadlineOrderOnlyWhenAdvanced) {
    ManualClock clock;
    const Clock::Instant start = clock.now();
    std::vector<std::string> fired;
    auto record = [&](std::string name) {
        // The name is copied because record's parameter is gone when the wake fires. The time is
        // read at firing, so the entry shows what the clock says to the callback.
        return [&, name] {
            fired.push_back(name + "@" + std::to_string((clock.now() - start) / 1ms));
        };
    };
    clock.scheduleWake(start + 3s, record("c"));
    clock.scheduleWake(start + 1s, record("a1"));
    // Schedules from inside a wake. The clock reads 2 s at that moment, so the follow-up is due at
    // 2.5 s, still within the advance that is running.
    clock.scheduleWake(start + 2s, [&] {
        fired.push_back("b");
        clock.scheduleWake(clock.now() + 500ms, record("b-follow-up"));
    });
    clock.scheduleWake(start + 1s, record("a2"));
    const Clock::TimerId dropped = clock.scheduleWake(start + 2500ms, record("dropped"));
    clock.cancelWake(dropped);

    EXPECT_TRUE(fired.empty()) << "nothing fires on its own";
    clock.advance(999ms);
    EXPECT_TRUE(fired.empty());
    // The clock goes from 999 ms to 1999 ms, which makes both 1 s wakes due and stops 1 ms short
    // of "b".
    clock.advance(1s);
    // The entries say 1000, not 1999: the clock stands at a wake's own deadline while it fires.
    // Wakes with equal deadlines fire in the order they were scheduled.
    EXPECT_EQ(fired, (std::vector<std::string>{"a1@1000", "a2@1000"}));
    clock.advance(10s);
    EXPECT_EQ(fired,
              (std::vector<std::string>{"a1@1000", "a2@1000", "b", "b-follow-up@2500", "c@3000"}));
    EXPECT_EQ(clock.now() - start, 11999ms);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(SleepTest, ThreeSecondLaunchTimeoutPassesOnAManualClockWithoutWaiting) {
    MainExecutor main;
    ManualClock clock;
    bool timedOut = false;
    auto launch = spawn(main, [&]() -> Task<void> {
        co_await sleep(clock, 3s);
        timedOut = true;
    });
    // Runs the body up to its sleep, so that the 3 s count from time zero. Advancing first would
    // put the deadline later.
    main.drain();
    clock.advance(2999ms);
    main.drain();
    EXPECT_FALSE(timedOut);
    clock.advance(1ms);
    EXPECT_FALSE(timedOut) << "the sleeper resumes on its own executor, not inside advance";
    main.drain();
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(launch.isDone());
}

TEST(SleepTest, WithTimeoutCancelsASlowOperationAndThrowsTimeoutError) {
    MainExecutor main;
    ManualClock clock;
    bool operationCancelled = false;
    // A coroutine lambda reaches its captures through the closure object, so `slow` has to be a
    // named local that outlives the task.
    auto slow = [&]() -> Task<int> {
        try {
            co_await sleep(clock, 10s);
        } catch (const CancellationError&) {
            operationCancelled = true;
            // Rethrown so that the operation ends as cancelled; the caller must still get
            // TimeoutError and not this exception.
            throw;
        }
        co_return 1;
    };
    auto handle =
        spawn(main, [&]() -> Task<int> { co_return co_await withTimeout(clock, 3s, slow()); });
    main.drain();
    // Reaches the 3 s timeout but not the 10 s sleep, so cancellation is the only thing that can
    // end the operation here.
    clock.advance(3s);
    main.drain();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), TimeoutError);
    EXPECT_TRUE(operationCancelled);
    // The timeout's wake has fired and the 10 s wake was dropped by the cancellation, so neither
    // is left behind.
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(SleepTest, WithTimeoutGivesTheValueOfAnOperationThatEndsInTime) {
    MainExecutor main;
    ManualClock clock;
    auto quick = [&]() -> Task<int> {
        co_await sleep(clock, 1s);
        co_return 8;
    };
    auto handle =
        spawn(main, [&]() -> Task<int> { co_return co_await withTimeout(clock, 3s, quick()); });
    main.drain();
    clock.advance(1s);
    main.drain();
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(handle.get(), 8);
    EXPECT_EQ(clock.pendingCount(), 0u) << "the timeout's wake is dropped";
}

// A sleep of an hour, cancelled: it ends with CancellationError without the clock moving.
template <typename C>
void expectCancelledSleepEndsPromptly(C& clock) {
    bool after = false;
    auto sleeper = spawnDetached([&]() -> Task<void> {
        co_await sleep(clock, std::chrono::hours(1));
        after = true;
    });
    // The sleep must be registered before the cancel; otherwise this could exercise a task
    // cancelled before it sleeps, which has its own test below.
    waitForPendingWakes(clock, 1);
    sleeper.cancel();
    // On the monotonic clock a cancel that failed to wake the sleeper would leave this call
    // blocked for the full hour.
    EXPECT_THROW(sleeper.blockingGet(), CancellationError);
    EXPECT_FALSE(after);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(SleepTest, CancellingASleepingTaskWakesItAtOnceOnTheManualClock) {
    ManualClock clock;
    expectCancelledSleepEndsPromptly(clock);
}

TEST(SleepTest, CancellingASleepingTaskWakesItAtOnceOnTheMonotonicClock) {
    MonotonicClock clock;
    expectCancelledSleepEndsPromptly(clock);
}

TEST(SleepTest, ACancelledTasksSleepThrowsWithoutScheduling) {
    MainExecutor main;
    ManualClock clock;
    Gate<int> gate;
    auto handle = spawn(main, [&]() -> Task<void> {
        co_await gate.wait();
        co_await sleep(clock, 1s);
    });
    main.drain();
    handle.cancel();
    // Cancelling did not move the body off the gate; this resume does. The body then reaches its
    // sleep already cancelled, and must end without the clock being advanced.
    gate.take().resume(0);
    main.drain();
    EXPECT_THROW(handle.get(), CancellationError);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(SleepTest, MonotonicSleepWakesAtOrAfterItsDeadline) {
    MonotonicClock clock;
    const Clock::Instant start = clock.now();
    Clock::Instant woke;
    // The closure is a temporary that lives to the end of this full statement, which covers the
    // whole run of the coroutine.
    syncWait([&]() -> Task<void> {
        co_await sleep(clock, 5ms);
        woke = clock.now();
    }());
    // Only a lower bound is checked, since the system may wake a thread late by an amount the test
    // can't know.
    EXPECT_GE(woke - start, 5ms);
}

TEST(SleepTest, ClockDestroyedWithASleeperPendingEndsItWithCancellation) {
    const int before = testing::Counted::alive;
    MainExecutor main;
    // Declared outside the block so that the task's outcome can still be read after the clock is
    // gone.
    TaskHandle<void> handle;
    {
        ManualClock clock;
        // The counted object lives in the body's captures, so the count at the end tells whether
        // the task released them.
        handle = spawn(main, [&clock, counted = testing::Counted{}]() -> Task<void> {
            co_await sleep(clock, 1s);
        });
        main.drain();
        ASSERT_EQ(clock.pendingCount(), 1u);
    }
    // The sleeper resumes here, on main, when the clock no longer exists, so the end of its sleep
    // must not depend on the clock.
    main.drain();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), CancellationError);
    // The handle is still alive at this point: a finished task must let go of its body's captures
    // without waiting for its handles to go.
    EXPECT_EQ(testing::Counted::alive, before);
}

} // namespace
} // namespace concurrency
