// Per-position state: what survives a parent's re-evaluation, what an identity change resets,
// and when observed objects re-evaluate their views.
#include "platform/combine/combine.h"
#include "platform/concurrency/main_executor.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace {

using ui::AnyView;
using ui::Query;

// Counts constructions in a static, so a test can tell a store that was kept from one made again.
// Passing *this ties count to this object, and a write to count is what its observing views react
// to.
class CounterModel : public combine::ObservableObject {
public:
    static int made;
    CounterModel() { ++made; }
    combine::Published<int> count{*this, 0};
};
int CounterModel::made = 0;

// A container in the manner of the app's screen container: the store is a state object, made
// once per place, and the content is rebuilt from it on every change.
struct Container : ui::View<Container> {
    // Holds a factory instead of a finished model, so building another Container value makes no
    // CounterModel by that alone. The tests rely on this: the parent builds a fresh Container{} at
    // each evaluation and made must stay 1.
    ui::StateObject<CounterModel> store{[] { return std::make_shared<CounterModel>(); }};
    AnyView body() const {
        // The button's action captures this shared pointer by value, so the model is still alive
        // when a tap comes after body() has returned.
        auto model = store.get();
        return ui::VStack({
            ui::Text::verbatim("count " + std::to_string(model->count.value())),
            ui::Button(ui::Text::verbatim("increment"),
                       [model] { model->count = model->count.value() + 1; }),
        });
    }
};

struct Tally : ui::View<Tally> {
    std::string name;
    // The action below captures a copy of this State and not the view, which is a short-lived
    // value. The copy writes to the same storage: after one tap the next evaluation shows "tally
    // 1".
    ui::State<int> taps{0};
    AnyView body() const {
        return ui::Button(ui::Text::verbatim(name + " " + std::to_string(taps.get())),
                          [taps = taps] { taps.set(taps.get() + 1); });
    }
};

// A parent with state of its own, so that changing it re-evaluates the whole subtree.
struct Parent : ui::View<Parent> {
    ui::State<int> unrelated{0};
    // Used as the id of Tally only. Raising it gives Tally a new identity, while Container, which
    // has no id, keeps its place in the stack.
    ui::State<int> generation{0};
    AnyView body() const {
        return ui::VStack({
            ui::Text::verbatim("unrelated " + std::to_string(unrelated.get())),
            ui::Button(ui::Text::verbatim("bump"), [u = unrelated] { u.set(u.get() + 1); }),
            ui::Button(ui::Text::verbatim("reset tally"), [g = generation] { g.set(g.get() + 1); }),
            Container{},
            Tally{{}, "tally"}.id(generation.get()),
        });
    }
};

class StateTest : public ::testing::Test {
protected:
    // The static outlives each test, so the count of stores has to start again from zero.
    void SetUp() override { CounterModel::made = 0; }
    // Runs whatever is still queued on the shared executor, so that it does not run in the middle
    // of the next test.
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
};

TEST_F(StateTest, ReevaluatedParentKeepsItsChildrensStateAndStoreMadeOnce) {
    ui::HeadlessHost host(AnyView(Parent{}));
    // Hosting the view has already evaluated the tree once, which made the one store.
    EXPECT_EQ(CounterModel::made, 1);

    host.tap(Query::verbatim("increment"));
    host.tap(Query::verbatim("increment"));
    // The button is found by its current text, so this tap also depends on the tally still being
    // at 0.
    host.tap(Query::verbatim("tally 0"));
    EXPECT_TRUE(host.exists(Query::verbatim("count 2")));

    // An unrelated change re-evaluates the parent, which builds new child values.
    host.tap(Query::verbatim("bump"));
    host.tap(Query::verbatim("bump"));
    EXPECT_TRUE(host.exists(Query::verbatim("unrelated 2")));
    EXPECT_TRUE(host.exists(Query::verbatim("count 2")));
    EXPECT_TRUE(host.exists(Query::verbatim("tally 1")));
    EXPECT_EQ(CounterModel::made, 1) << "a second store was made for the same place";
}

TEST_F(StateTest, NewIdentityStartsTheViewAfresh) {
    ui::HeadlessHost host(AnyView(Parent{}));
    host.tap(Query::verbatim("tally 0"));
    host.tap(Query::verbatim("tally 1"));
    // Two taps brought the tally to 2. This one moves generation from 0 to 1, and the changed id
    // drops the old state, so the text returns to "tally 0" and not to "tally 2".
    host.tap(Query::verbatim("reset tally"));
    EXPECT_TRUE(host.exists(Query::verbatim("tally 0")));
    // The store of the other child keeps its place.
    EXPECT_EQ(CounterModel::made, 1);
}

// The counterpart of the test above: here the id sits on the Container itself, so the state object
// is what gets replaced. The count falls from 1 to 0 because a second CounterModel is made, not
// because the first is reset.
TEST_F(StateTest, NewIdentityMakesANewStateObject) {
    struct Keyed : ui::View<Keyed> {
        ui::State<int> generation{0};
        AnyView body() const {
            return ui::VStack({
                ui::Button(ui::Text::verbatim("new identity"),
                           [g = generation] { g.set(g.get() + 1); }),
                Container{}.id(generation.get()),
            });
        }
    };
    ui::HeadlessHost host(AnyView(Keyed{}));
    host.tap(Query::verbatim("increment"));
    EXPECT_TRUE(host.exists(Query::verbatim("count 1")));
    EXPECT_EQ(CounterModel::made, 1);

    host.tap(Query::verbatim("new identity"));
    EXPECT_TRUE(host.exists(Query::verbatim("count 0")));
    EXPECT_EQ(CounterModel::made, 2);
}

TEST_F(StateTest, ChangeMadeOutsideAnInputShowsOnTheNextTurn) {
    // The test owns this model and the view only observes it, so the write below happens outside
    // any tap or toggle of the host.
    auto model = std::make_shared<CounterModel>();
    struct Observer : ui::View<Observer> {
        ui::ObservedObject<CounterModel> model;
        AnyView body() const {
            return ui::Text::verbatim("value " + std::to_string(model->count.value()));
        }
    };
    ui::HeadlessHost host(AnyView(Observer{{}, model}));
    model->count = 5; // announced before the change: the view updates on a later turn
    EXPECT_TRUE(host.exists(Query::verbatim("value 0")));
    host.drain();
    EXPECT_TRUE(host.exists(Query::verbatim("value 5")));
}

// Kept at namespace scope because a local struct such as Flag cannot use the automatic variables
// of the function around it.
int flagEvaluations = 0;

TEST_F(StateTest, SettingAnEqualValueReevaluatesNothing) {
    struct Flag : ui::View<Flag> {
        ui::State<bool> on{true};
        AnyView body() const {
            ++flagEvaluations;
            // The state already holds true, so this write changes nothing. The single evaluation
            // counted at the end is the one made when the host was built.
            return ui::Button(ui::Text::verbatim("set"), [on = on] { on.set(true); });
        }
    };
    flagEvaluations = 0;
    ui::HeadlessHost host(AnyView(Flag{}));
    host.tap(Query::verbatim("set"));
    host.drain();
    EXPECT_EQ(flagEvaluations, 1);
}

TEST_F(StateTest, BindingWritesReachTheOwningState) {
    struct Owner : ui::View<Owner> {
        ui::State<bool> enabled{false};
        AnyView body() const {
            return ui::VStack({
                ui::Toggle("privacy_mode", enabled.binding()),
                ui::Text::verbatim(enabled.get() ? "on" : "off"),
            });
        }
    };
    ui::HeadlessHost host(AnyView(Owner{}));
    // The Toggle holds only a binding. The text beside it reads the state itself, so seeing "on"
    // proves that the write went through to the owner.
    host.toggle(host.find(Query::kind("Toggle")));
    EXPECT_TRUE(host.exists(Query::verbatim("on")));
    host.tap(Query::key("privacy_mode")); // a tap on the label flips it back
    EXPECT_TRUE(host.exists(Query::verbatim("off")));
}

// With no host to give the view a place, the State works on a value of its own that starts at 0
// and can be read back after a set.
TEST_F(StateTest, ViewUsedOutsideAHostKeepsItsOwnValues) {
    Tally tally{{}, "plain"};
    tally.taps.set(3);
    EXPECT_EQ(tally.taps.get(), 3);
}

#ifndef NDEBUG
// Built only without NDEBUG, as the check it provokes is expected in debug builds alone. The
// threadsafe style runs the test afresh in a child process, which matters because the statements
// start threads.
TEST(StateDeathTest, AStateOrAnObservedObjectChangedOffTheMainThreadStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The binding is part of the statement, so the dying process itself names its main thread
    // before a second thread writes.
    EXPECT_DEATH(
        {
            concurrency::MainExecutor::shared().bindToCurrentThread();
            ui::State<int> taps{0};
            std::thread([&] { taps.set(1); }).join();
        },
        "a view's state was touched off the main thread");
    // Whatever the object's own confinement: a view observes it on the main thread.
    EXPECT_DEATH(
        {
            concurrency::MainExecutor::shared().bindToCurrentThread();
            auto model = std::make_shared<CounterModel>();
            struct Observer : ui::View<Observer> {
                ui::ObservedObject<CounterModel> model;
                AnyView body() const {
                    return ui::Text::verbatim(std::to_string(model->count.value()));
                }
            };
            ui::HeadlessHost observing(AnyView(Observer{{}, model}));
            std::thread([&] { model->count = 1; }).join();
        },
        "a view's state was touched off the main thread");
}
#endif

} // namespace
