// Continuations: exactly one resume, from any thread; a dropped one does not hang its awaiter.
#include "platform/concurrency/continuation.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task_handle.h"
#include "tests/platform/concurrency/test_support.h"

#include <gtest/gtest.h>
#include <thread>

namespace concurrency {
namespace {

using testing::TestError;

// One way for the other thread to finish the wait: with a value, or with an exception if `fails`
// is set.
struct ThreadCase {
    const char* name;
    bool fails;
};

class ContinuationFromThreadTest : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ContinuationFromThreadTest, ResumedFromAnotherThreadComesBackOnTheAwaitersExecutor) {
    const bool fails = GetParam().fails;
    MainExecutor main;
    std::thread completer;
    Executor* after = nullptr;
    auto body = [&]() -> Task<int> {
        int value = co_await withContinuation<int>([&](Continuation<int> continuation) {
            // The thread is kept in an outer variable because destroying a joinable std::thread
            // terminates the program. The continuation is copied into it since the parameter ends
            // when this start function returns.
            completer = std::thread([continuation, fails] {
                if (fails)
                    continuation.resumeThrowing(TestError("record missing"));
                else
                    continuation.resume(42);
            });
        });
        // Skipped when the await throws, which is why `after` is checked in the value case alone.
        after = Executor::current();
        co_return value;
    };
    if (fails) {
        try {
            runOnMain(body, main);
            ADD_FAILURE() << "no exception";
        } catch (const TestError& error) {
            EXPECT_STREQ(error.what(), "record missing");
        }
    } else {
        EXPECT_EQ(runOnMain(body, main), 42);
        EXPECT_EQ(after, &main);
    }
    completer.join();
}

// The case names become part of the test names, so they must be plain letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, ContinuationFromThreadTest,
                         ::testing::Values(ThreadCase{"Value", false}, ThreadCase{"Error", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContinuationTest, ResumedInsideStartGoesStraightOn) {
    auto body = []() -> Task<int> {
        // The resume comes before start has returned, so the 5 has to be kept for the awaiter and
        // not lost for want of a suspended coroutine.
        co_return co_await withContinuation<int>(
            [](Continuation<int> continuation) { continuation.resume(5); });
    };
    EXPECT_EQ(syncWait(body()), 5);
}

TEST(ContinuationTest, OnlyTheFirstResumeCounts) {
    std::vector<bool> accepted;
    auto body = [&]() -> Task<int> {
        co_return co_await withContinuation<int>([&](Continuation<int> continuation) {
            // The result tells whether the resume was accepted: the first gives true, and both a
            // second value and a late error give false and leave the 1 in place.
            accepted.push_back(continuation.resume(1));
            accepted.push_back(continuation.resume(2));
            accepted.push_back(continuation.resumeThrowing(TestError("late")));
        });
    };
    EXPECT_EQ(syncWait(body()), 1);
    EXPECT_EQ(accepted, (std::vector<bool>{true, false, false}));
}

TEST(ContinuationTest, DroppedWithoutResumeThrowsInsteadOfHanging) {
    struct DropCase {
        const char* name;
        // Chooses where the last copy dies: with false it goes when start returns, with true the
        // holder thread has a copy of its own that may outlast start.
        bool keepForAWhile;
    };
    for (DropCase drop : {DropCase{"dropped inside start", false},
                          DropCase{"dropped later on another thread", true}}) {
        SCOPED_TRACE(drop.name);
        std::thread holder;
        auto body = [&]() -> Task<void> {
            co_await withContinuation<void>([&](Continuation<void> continuation) {
                if (drop.keepForAWhile)
                    holder = std::thread([continuation] { std::this_thread::yield(); });
            });
        };
        EXPECT_THROW(syncWait(body()), BrokenContinuationError);
        // The first case starts no thread, and joining a std::thread that isn't joinable throws.
        if (holder.joinable())
            holder.join();
    }
}

TEST(ContinuationTest, StartThatThrowsThrowsAtTheAwait) {
    auto body = []() -> Task<int> {
        // The continuation is dropped unresumed here too, but the awaiter must see start's own
        // exception and not BrokenContinuationError.
        co_return co_await withContinuation<int>(
            [](Continuation<int>) { throw TestError("cannot ask"); });
    };
    EXPECT_THROW(syncWait(body()), TestError);
}

} // namespace
} // namespace concurrency
