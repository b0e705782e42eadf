// Throwing task group: results by index, the first failure cancels the rest and is rethrown.
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task_group.h"
#include "platform/concurrency/task_handle.h"
#include "tests/platform/concurrency/test_support.h"
#include "tests/support/manual_clock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace concurrency {
namespace {

using namespace std::chrono_literals;
using testing::TestError;
using testing::waitForPendingWakes;

TEST(TaskGroupTest, CollectsResultsByIndexWhateverOrderChildrenEndIn) {
    MainExecutor main;
    ManualClock clock;
    constexpr int children = 5;
    std::vector<int> endOrder; // appended on the main thread only
    auto handle = spawn(main, [&]() -> Task<std::vector<int>> {
        ThrowingTaskGroup<int> group(WorkerPool::shared());
        for (int i = 0; i < children; ++i) {
            // Later children wake first.
            group.addTask([&clock, i]() -> Task<int> {
                // With five children, child 0 sleeps 5 s and child 4 sleeps 1 s, so the deadlines
                // run against the index order.
                co_await sleep(clock, std::chrono::seconds(children - i));
                // The value carries the index: child 3 gives 30, which must land in slot 3
                // although its sleep is due before that of child 0.
                co_return i * 10;
            });
        }
        co_return co_await group.waitAll();
    });
    main.drain();
    // The children reach their sleeps on pool threads in their own time. One that went to sleep
    // after the advance below would get a deadline the clock never reaches, and the group would
    // not end.
    waitForPendingWakes(clock, children);
    clock.advance(std::chrono::seconds(children));
    // The parent resumes as a job on main, so this thread has to keep running main's jobs while
    // the pool finishes the children.
    ASSERT_TRUE(main.runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(handle.get(), (std::vector<int>{0, 10, 20, 30, 40}));
}

TEST(TaskGroupTest, FirstFailureCancelsTheOthersWaitsForThemAndIsRethrown) {
    MainExecutor main;
    ManualClock clock;
    // Atomic because the children raise it from pool threads.
    std::atomic<int> cancelledChildren{0};
    auto handle = spawn(main, [&]() -> Task<std::vector<int>> {
        ThrowingTaskGroup<int> group(WorkerPool::shared());
        for (int i = 0; i < 4; ++i) {
            group.addTask([&]() -> Task<int> {
                try {
                    co_await sleep(clock, std::chrono::hours(1));
                } catch (const CancellationError&) {
                    ++cancelledChildren;
                    // Rethrown so that the child ends as cancelled. The group must still report
                    // the failure that came first, not one of these four.
                    throw;
                }
                co_return 0;
            });
        }
        group.addTask([&]() -> Task<int> {
            // Holds the failure back until four wakes are pending, so the cancellation has real
            // sleepers to end and real wakes to drop.
            waitForPendingWakes(clock, 4); // the others are asleep
            throw TestError("thumbnail failed");
            // Not reached, but it makes this lambda a coroutine. Without a co_ keyword the throw
            // would happen in the plain call and not inside a task.
            co_return 0;
        });
        co_return co_await group.waitAll();
    });
    // The clock is not advanced in this test, so the hour-long sleeps can end through cancellation
    // alone.
    ASSERT_TRUE(main.runUntil([&] { return handle.isDone(); }));
    try {
        handle.get();
        ADD_FAILURE() << "no exception";
    } catch (const TestError& error) {
        EXPECT_STREQ(error.what(), "thumbnail failed");
    }
    EXPECT_EQ(cancelledChildren, 4) << "every other child was cancelled and ended first";
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(TaskGroupTest, CancellingTheParentTaskCancelsTheChildren) {
    MainExecutor main;
    ManualClock clock;
    auto handle = spawn(main, [&]() -> Task<std::vector<int>> {
        ThrowingTaskGroup<int> group(WorkerPool::shared());
        for (int i = 0; i < 3; ++i) {
            group.addTask([&]() -> Task<int> {
                co_await sleep(clock, std::chrono::hours(1));
                co_return 1;
            });
        }
        co_return co_await group.waitAll();
    });
    main.drain();
    waitForPendingWakes(clock, 3);
    // Cancels only the parent, which is waiting in waitAll. The children have to be reached
    // through the group, or the parent would go on waiting for their hour.
    handle.cancel();
    ASSERT_TRUE(main.runUntil([&] { return handle.isDone(); }));
    EXPECT_THROW(handle.get(), CancellationError);
}

TEST(TaskGroupTest, EmptyGroupGivesNothingAtOnce) {
    auto body = []() -> Task<std::vector<int>> {
        ThrowingTaskGroup<int> group;
        // With no children there is no last one to wake the waiter, so waitAll must finish by
        // itself; otherwise syncWait would block.
        co_return co_await group.waitAll();
    };
    EXPECT_TRUE(syncWait(body()).empty());
}

} // namespace
} // namespace concurrency
