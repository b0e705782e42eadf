// Task<T>: laziness, frame ownership, errors across co_await, where awaiters resume.
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"
#include "platform/concurrency/worker_pool.h"
#include "tests/platform/concurrency/test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace concurrency {
namespace {

using testing::Counted;
using testing::TestError;

// Runs small coroutines through syncWait, or through runOnMain where the executor matters, and
// checks what they left behind. The coroutines report through pointers, captured references and
// the live count of Counted, which the tests read once the driver has returned. That count is
// shared by the whole process, so tests compare it with a value taken at their start.
Task<int> holdCounted(Counted counted, bool* ran) {
    *ran = true;
    co_return 7;
}

TEST(TaskTest, BodyRunsOnlyWhenAwaited) {
    bool ran = false;
    Task<int> task = holdCounted(Counted{}, &ran);
    EXPECT_FALSE(ran);
    EXPECT_EQ(syncWait(std::move(task)), 7);
    EXPECT_TRUE(ran);
}

TEST(TaskTest, UnawaitedTaskFreesItsFrameAndArguments) {
    const int before = Counted::alive;
    bool ran = false;
    {
        Task<int> task = holdCounted(Counted{}, &ran);
        // The temporary argument died with the statement above, so the one extra instance is the
        // copy in the frame.
        EXPECT_EQ(Counted::alive, before + 1) << "the frame keeps its argument";
        // Moving hands over the frame itself; the count would change if the argument were copied
        // or the frame freed early.
        Task<int> moved = std::move(task);
        EXPECT_EQ(Counted::alive, before + 1);
    }
    EXPECT_EQ(Counted::alive, before);
    EXPECT_FALSE(ran);
}

TEST(TaskTest, AwaitedTaskFreesItsFrameWhenTheAwaitEnds) {
    const int before = Counted::alive;
    bool ran = false;
    EXPECT_EQ(syncWait(holdCounted(Counted{}, &ran)), 7);
    EXPECT_EQ(Counted::alive, before);
}

Task<std::string> failingLeaf(bool hopFirst) {
    if (hopFirst)
        co_await resumeOn(WorkerPool::shared());
    throw TestError("disk full");
    co_return "unreachable";
}

Task<std::size_t> middle(bool hopFirst) {
    // The leaf's error is rethrown here, so the size is never computed and the error passes on to
    // top.
    std::string text = co_await failingLeaf(hopFirst);
    co_return text.size();
}

Task<void> top(bool hopFirst) {
    co_await middle(hopFirst);
}

TEST(TaskTest, ExceptionsCrossEveryAwaitIntact) {
    for (bool hopFirst : {false, true}) {
        SCOPED_TRACE(hopFirst ? "thrown on the pool" : "thrown before any suspension");
        try {
            syncWait(top(hopFirst));
            ADD_FAILURE() << "no exception";
        } catch (const TestError& error) {
            EXPECT_STREQ(error.what(), "disk full");
        }
    }
}

TEST(TaskTest, AwaiterResumesOnItsOwnExecutor) {
    MainExecutor main;
    Executor* inChild = nullptr;
    Executor* afterAwait = nullptr;
    // The captures live in the closure, not in the coroutine frame, so the closure is a named
    // local that outlives the await.
    auto child = [&]() -> Task<int> {
        co_await resumeOn(WorkerPool::shared());
        inChild = Executor::current();
        co_return 5;
    };
    int value = runOnMain(
        [&]() -> Task<int> {
            int v = co_await child();
            afterAwait = Executor::current();
            co_return v * 2;
        },
        main);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(inChild, &WorkerPool::shared());
    // The child finished on the pool, yet its awaiter must continue on main.
    EXPECT_EQ(afterAwait, &main);
}

TEST(TaskTest, ResumeOnMovesTheCoroutineAndCoAwaitOnAnExecutorDoesTheSame) {
    MainExecutor main;
    std::vector<Executor*> seen;
    runOnMain(
        [&]() -> Task<void> {
            seen.push_back(Executor::current());
            co_await WorkerPool::shared();
            seen.push_back(Executor::current());
            co_await resumeOn(main);
            seen.push_back(Executor::current());
        },
        main);
    // One coroutine makes the three pushes in sequence, so the vector needs no lock although the
    // threads differ.
    EXPECT_EQ(seen, (std::vector<Executor*>{&main, &WorkerPool::shared(), &main}));
}

Task<int> one() {
    co_return 1;
}

TEST(TaskTest, LongChainsOfAwaitsDoNotGrowTheStack) {
    // Symmetric transfer: each await hands control over instead of nesting a call.
    auto loop = []() -> Task<int> {
        int sum = 0;
        // Each round adds 1, so the sum equals the round count; resumes nested this deep could
        // exhaust the stack.
        for (int i = 0; i < 200000; ++i)
            sum += co_await one();
        co_return sum;
    };
    EXPECT_EQ(syncWait(loop()), 200000);
}

} // namespace
} // namespace concurrency
