// Lifecycles: tasks tied to a view's presence (cancelled when it goes, restarted when their id
// changes), onChange with the old and the new value, onReceive while in the tree.
#include "platform/combine/combine.h"
#include "platform/concurrency/clock.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task_handle.h"
#include "platform/ui/ui.h"
#include "tests/support/manual_clock.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ui::AnyView;
using ui::Query;

class LifecycleTest : public ::testing::Test {
protected:
    // Runs after the test body's locals, the host among them, are destroyed, so work still queued
    // on the shared executor finishes here and doesn't leak into the next test.
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
};

// A screen whose task sleeps three seconds, then marks itself done.
struct Sleeper : ui::View<Sleeper> {
    // Not owned. The clock must outlive the sleeping task, which is why the tests declare it
    // before the host.
    concurrency::ManualClock* clock;
    std::shared_ptr<std::vector<std::string>> log;
    ui::State<bool> done{false};
    AnyView body() const {
        // Copies the members into locals so the closures below capture values and not `this`; the
        // task can still be asleep after this view value is gone.
        auto clock = this->clock;
        auto log = this->log;
        auto done = this->done;
        return ui::Text::verbatim(done.get() ? "done" : "waiting").task([clock, log, done] {
            // The handle returned here is what the view's task modifier can cancel. The captures
            // live in the closure, not in the coroutine frame, so the closure has to stay alive
            // until the coroutine ends.
            return concurrency::spawnOnMain([clock, log, done]() -> concurrency::Task<void> {
                try {
                    // Cancellation arrives as an exception thrown out of this wait, so the code
                    // after the handler runs just for a sleep that completed.
                    co_await concurrency::sleep(*clock, 3s);
                } catch (const concurrency::CancellationError&) {
                    log->push_back("cancelled");
                    // Leaves before `done` is set, so a cancelled task logs one entry and doesn't
                    // touch the view's state.
                    co_return;
                }
                log->push_back("slept");
                done.set(true);
            });
        });
    }
};

// An aggregate: in `Switch{{}, &clock, log}` the leading `{}` initialises the ui::View base, and
// `showsSleeper` keeps its default of true. A new field placed before `clock` would shift these
// initialisers.
struct Switch : ui::View<Switch> {
    concurrency::ManualClock* clock;
    std::shared_ptr<std::vector<std::string>> log;
    ui::State<bool> showsSleeper{true};
    AnyView body() const {
        return ui::VStack({
            ui::Button(ui::Text::verbatim("hide"), [s = showsSleeper] { s.set(false); }),
            ui::when(showsSleeper.get(), Sleeper{{}, clock, log}),
        });
    }
};

TEST_F(LifecycleTest, TaskRunsWhileTheViewIsShownAndIsCancelledWhenItDisappears) {
    concurrency::ManualClock clock;
    auto log = std::make_shared<std::vector<std::string>>();
    {
        ui::HeadlessHost host(AnyView(Switch{{}, &clock, log}));
        // The sleep has to be registered before the clock moves, because its three seconds count
        // from the moment it starts.
        host.drain(); // the task starts and sleeps
        // One of the three seconds has passed, so the task must still be asleep and the log empty.
        clock.advance(1s);
        host.drain();
        EXPECT_TRUE(log->empty());
        // Sets `showsSleeper` to false, which takes the Sleeper out of the tree and cancels its
        // task; the drain that follows lets the coroutine resume into its handler.
        host.tap(Query::verbatim("hide"));
        host.drain();
        EXPECT_EQ(*log, std::vector<std::string>{"cancelled"});
    }
    // The clock now stands at 6s, past the 3s deadline, and the host is gone. An unchanged log
    // shows that the cancelled sleep isn't resumed a second time.
    clock.advance(5s);
    concurrency::MainExecutor::shared().drain();
    EXPECT_EQ(*log, std::vector<std::string>{"cancelled"});
}

TEST_F(LifecycleTest, TaskThatFinishesChangesTheViewsState) {
    concurrency::ManualClock clock;
    auto log = std::make_shared<std::vector<std::string>>();
    ui::HeadlessHost host(AnyView(Switch{{}, &clock, log}));
    host.drain();
    // Reaches the deadline exactly, 0s + 3s. The next drain resumes the coroutine, which logs
    // "slept" and sets `done`, and the text turns from "waiting" to "done".
    clock.advance(3s);
    host.drain();
    EXPECT_EQ(*log, std::vector<std::string>{"slept"});
    EXPECT_TRUE(host.exists(Query::verbatim("done")));
}

// A handle that records what the runtime does with it.
struct RecordingHandle {
    std::shared_ptr<std::vector<std::string>> log;
    std::string name;
    // Being cancellable is all the task modifier needs from this type: it holds no coroutine, so
    // the log shows just when the runtime calls cancel.
    void cancel() const { log->push_back("cancel " + name); }
};

TEST_F(LifecycleTest, TaskWithAnIdRestartsWhenTheIdChanges) {
    struct Screen : ui::View<Screen> {
        std::shared_ptr<std::vector<std::string>> log;
        ui::State<int> selection{1};
        AnyView body() const {
            auto log = this->log;
            // Read once so that the modifier's id and the number captured by its closure agree; a
            // start and its cancel then log the same number.
            int id = selection.get();
            return ui::VStack({
                                  ui::Button(ui::Text::verbatim("next"),
                                             [s = selection] { s.set(s.get() + 1); }),
                                  ui::Button(ui::Text::verbatim("same"),
                                             [s = selection] { s.set(s.get()); }),
                              })
                .task(id, [log, id] {
                    log->push_back("start " + std::to_string(id));
                    return RecordingHandle{log, std::to_string(id)};
                });
        }
    };
    auto log = std::make_shared<std::vector<std::string>>();
    {
        ui::HeadlessHost host(AnyView(Screen{{}, log}));
        // Writes 1 over 1. The id compares equal, so the running task is left alone and nothing is
        // logged.
        host.tap(Query::verbatim("same"));
        host.tap(Query::verbatim("next"));
        host.tap(Query::verbatim("next"));
    }
    // The old task is cancelled before its successor starts: two taps on "next" take the id from 1
    // to 2 to 3. The last "cancel 3" comes from the host's destruction, which is why the check
    // stands outside the inner block.
    EXPECT_EQ(*log, (std::vector<std::string>{"start 1", "cancel 1", "start 2", "cancel 2",
                                              "start 3", "cancel 3"}));
}

TEST_F(LifecycleTest, OnChangeReceivesTheOldAndTheNewValue) {
    struct Screen : ui::View<Screen> {
        std::shared_ptr<std::vector<std::pair<int, int>>> changes;
        ui::State<int> value{0};
        AnyView body() const {
            // Shared with the test, so pairs recorded by the handler can be read after the view
            // value has been copied into the host.
            auto changes = this->changes;
            return ui::Button(ui::Text::verbatim("add"), [v = value] { v.set(v.get() + 5); })
                .onChange(value.get(),
                          [changes](const int& o, const int& n) { changes->emplace_back(o, n); });
        }
    };
    auto changes = std::make_shared<std::vector<std::pair<int, int>>>();
    ui::HeadlessHost host(AnyView(Screen{{}, changes}));
    EXPECT_TRUE(changes->empty()) << "the first value is not a change";
    host.tap(Query::verbatim("add"));
    host.tap(Query::verbatim("add"));
    // The first tap goes from 0 to 5 and the second from 5 to 10, so the old value of a change
    // equals the new value of the one before.
    EXPECT_EQ(*changes, (std::vector<std::pair<int, int>>{{0, 5}, {5, 10}}));
}

TEST_F(LifecycleTest, OnReceiveDeliversWhileTheViewIsInTheTree) {
    // Declared before the host, so it is destroyed after it and outlives the subscription made by
    // the Listener.
    combine::PassthroughSubject<int> subject;
    struct Listener : ui::View<Listener> {
        combine::Publisher<int> values;
        ui::State<int> last{0};
        AnyView body() const {
            // A received value shows up through `last`: sending 7 sets the state, and the text
            // becomes "last 7".
            return ui::Text::verbatim("last " + std::to_string(last.get()))
                .onReceive(values, [l = last](const int& v) { l.set(v); });
        }
    };
    struct Root : ui::View<Root> {
        combine::Publisher<int> values;
        ui::State<bool> listening{true};
        AnyView body() const {
            return ui::VStack({
                ui::Button(ui::Text::verbatim("stop"), [l = listening] { l.set(false); }),
                ui::when(listening.get(), Listener{{}, values}),
            });
        }
    };
    ui::HeadlessHost host(AnyView(Root{{}, subject}));
    // A passthrough subject doesn't store values for later subscribers, so the Listener must
    // already be subscribed when the host has been built.
    subject.send(7);
    host.drain();
    EXPECT_TRUE(host.exists(Query::verbatim("last 7")));
    // Has to come before the second send: it removes the Listener, and its subscription with it.
    host.tap(Query::verbatim("stop"));
    subject.send(9); // the subscription ended with the view
    host.drain();
    EXPECT_FALSE(host.exists(Query::kind("Text") && Query::verbatim("last 9")));
}

TEST_F(LifecycleTest, AppearAndDisappearFollowTheViewInAndOutOfTheTree) {
    struct Root : ui::View<Root> {
        std::shared_ptr<std::vector<std::string>> log;
        ui::State<bool> shown{true};
        AnyView body() const {
            auto log = this->log;
            return ui::VStack({
                ui::Button(ui::Text::verbatim("toggle"), [s = shown] { s.set(!s.get()); }),
                ui::when(shown.get(), ui::Text::verbatim("child")
                                          .onAppear([log] { log->push_back("appear"); })
                                          .onDisappear([log] { log->push_back("disappear"); })),
            });
        }
    };
    auto log = std::make_shared<std::vector<std::string>>();
    ui::HeadlessHost host(AnyView(Root{{}, log}));
    host.tap(Query::verbatim("toggle"));
    host.tap(Query::verbatim("toggle"));
    // Building the host gives the first "appear", and the two taps give the other entries. The
    // host is still alive here, so its teardown adds nothing to the list.
    EXPECT_EQ(*log, (std::vector<std::string>{"appear", "disappear", "appear"}));
}

} // namespace
