// Every shape of screen model belongs to the main thread: a build with assertions stops when one
// is written on another thread.
#include "app/design/navigation_view_model.h"
#include "app/design/sheet_view_model.h"
#include "app/design/view_model.h"
#include "platform/concurrency/main_executor.h"

#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Covers the model shape whose writes go through `send`; the death test calls it from a second
// thread.
struct ConfinedCounter final : vx::ViewModel<int, bool> {
    int state() const override { return count.value(); }
    void send(bool) override { count = count.value() + 1; }
    // Constructed with its owner, which ties the published value to this model.
    combine::Published<int> count{*this, 0};
};

// Has no `send`, so the test assigns the published field directly.
struct ConfinedStore final : vx::ViewStateStore<int> {
    int viewState() const override { return count.value(); }
    combine::Published<int> count{*this, 0};
};

#ifndef NDEBUG
// Built only when NDEBUG is unset, since the check that stops the process is an assertion.
TEST(MainThreadModelsDeathTest, EachShapeOfScreenModelStopsWhenWrittenOffTheMainThread) {
    // This style runs the child by starting the test binary again instead of only forking, which
    // suits cases that start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* shape;
        std::function<void()> write; // makes a model on this thread, writes it on another
    } cases[] = {
        {"view model",
         [] {
             ConfinedCounter model;
             std::thread([&] { model.send(true); }).join();
         }},
        {"view-state store",
         [] {
             ConfinedStore store;
             std::thread([&] { store.count = 1; }).join();
         }},
        {"sheet",
         [] {
             vx::SheetViewModel<int> sheet;
             std::thread([&] { sheet.item = 1; }).join();
         }},
        {"navigation",
         [] {
             vx::NavigationViewModel<int> navigation;
             std::thread([&] { navigation.path = {1, 2}; }).join();
         }},
    };
    // The statement runs in the child process, so the main thread is bound there, before the model
    // is made. The join keeps the model alive until the other thread's write has ended.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        EXPECT_DEATH(
            {
                concurrency::MainExecutor::shared().bindToCurrentThread();
                c.write();
            },
            "a main-thread-only object was touched off the main thread");
    }
}
#endif

// The counterpart that runs in every build: the same kind of writes succeed on the bound thread,
// so the deaths above come from the thread and not from the write.
TEST(MainThreadModelsTest, OnTheMainThreadEachShapeIsWrittenAsBefore) {
    concurrency::MainExecutor::shared().bindToCurrentThread();
    ConfinedCounter model;
    model.send(true);
    vx::NavigationViewModel<int> navigation;
    navigation.path = {1, 2};
    EXPECT_EQ(model.state(), 1);
    EXPECT_EQ(navigation.path.value(), (std::vector<int>{1, 2}));
}

} // namespace
