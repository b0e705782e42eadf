// The main-thread check: which thread counts as the main one, and the assertions that stop a
// build with assertions when the main loop or a main-thread-only model is touched elsewhere.
#include "platform/combine/combine.h"
#include "platform/concurrency/main_executor.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using concurrency::MainExecutor;

// Runs `body` on a thread of its own and waits for it.
template <typename F>
void onAnotherThread(F body) {
    std::thread(body).join();
}

struct Model : combine::ObservableObject {
    explicit Model(Confinement confinement) : combine::ObservableObject(confinement) {}
    combine::Published<int> count{*this, 0};
};

TEST(MainThreadCheckTest, EveryThreadCountsUntilOneDrivesTheLoopThenOnlyThatOne) {
    MainExecutor loop;
    bool elsewhere = false;
    onAnotherThread([&] { elsewhere = loop.isCurrentOrUnclaimed(); });
    EXPECT_TRUE(elsewhere) << "no thread has driven the loop yet";
    loop.drain();
    EXPECT_TRUE(loop.isCurrentOrUnclaimed());
    onAnotherThread([&] { elsewhere = loop.isCurrentOrUnclaimed(); });
    EXPECT_FALSE(elsewhere);
}

TEST(MainThreadCheckTest, AModelOpenToAnyThreadIsTouchedAnywhere) {
    MainExecutor::shared().bindToCurrentThread();
    Model model(Model::Confinement::anyThread);
    onAnotherThread([&] { model.count = model.count.value() + 1; });
    EXPECT_EQ(model.count.value(), 1);
}

#ifndef NDEBUG
TEST(MainThreadCheckDeathTest, TouchingTheMainThreadOffItStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            MainExecutor loop;
            loop.drain();
            onAnotherThread([&] { loop.drain(); });
        },
        "the main loop is driven from the main thread only");
    EXPECT_DEATH(
        {
            MainExecutor::shared().bindToCurrentThread();
            Model model(Model::Confinement::mainThread);
            onAnotherThread([&] { model.count = 1; });
        },
        "a main-thread-only object was touched off the main thread");
    EXPECT_DEATH(
        {
            MainExecutor::shared().bindToCurrentThread();
            Model model(Model::Confinement::mainThread);
            onAnotherThread([&] { (void)model.count.value(); });
        },
        "a main-thread-only object was touched off the main thread");
}
#endif

} // namespace
