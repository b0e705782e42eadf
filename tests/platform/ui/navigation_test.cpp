// Navigation stacks bound to a path: pushing and popping follow the path, the system back
// gesture writes the shortened path back, covered screens keep their state but leave the screen.
#include "platform/combine/combine.h"
#include "platform/concurrency/main_executor.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using ui::AnyView;
using ui::Query;

enum class Route { people, editor, result };

std::string nameOf(Route r) {
    // There is no default case, so compilers that check enum switches can warn when a new Route
    // lacks a name.
    switch (r) {
    case Route::people:
        return "people";
    case Route::editor:
        return "editor";
    case Route::result:
        return "result";
    }
    return "";
}

// The path lives in an observable model, as the flows keep it.
class NavigationModel : public combine::ObservableObject {
public:
    // Bound to its owning model through `*this`, so that assigning a path announces the change to
    // views observing the model. The empty start means that just the root screen is shown.
    combine::Published<std::vector<Route>> path{*this, {}};
    ui::Binding<std::vector<Route>> binding() {
        // Both closures hold a raw `this`, so the model must outlive the bindings made from it;
        // the fixture's shared pointer sees to that. The setter replaces the whole path, whoever
        // shortened it.
        return ui::Binding<std::vector<Route>>(
            [this] { return path.value(); }, [this](std::vector<Route> p) { path = std::move(p); });
    }
};

// Held by shared pointer in the screens and in the fixture, so events from different screens land
// in one list in the order they happen.
struct Log {
    std::vector<std::string> events;
};

// A screen that counts its own taps and reports when it shows and leaves.
struct Screen : ui::View<Screen> {
    std::string name;
    std::shared_ptr<Log> log;
    bool hidesBackButton = false;
    // Shown in the button's label, so a test can read the state from the screen: "root taps 0"
    // becomes "root taps 1" if the state was kept, and goes back to 0 if it was rebuilt.
    ui::State<int> taps{0};
    AnyView body() const {
        return ui::VStack(
                   {
                       ui::Text::verbatim(name),
                       ui::Button(ui::Text::verbatim(name + " taps " + std::to_string(taps.get())),
                                  [taps = taps] { taps.set(taps.get() + 1); }),
                   })
            .navigationTitle(ui::Text::verbatim(name + " title"))
            .navigationBarBackButtonHidden(hidesBackButton)
            .onAppear([log = log, name = name] { log->events.push_back("appear " + name); })
            .onDisappear([log = log, name = name] { log->events.push_back("disappear " + name); });
    }
};

struct Flow : ui::View<Flow> {
    ui::ObservedObject<NavigationModel> model;
    std::shared_ptr<Log> log;
    AnyView body() const {
        auto log = this->log;
        return ui::NavigationStack(
            model->binding(),
            AnyView(Screen{{}, "root", log}).navigationDestination<Route>([log](const Route& r) {
                // The last initialiser is `hidesBackButton`, true for the result route alone;
                // `taps` is left out and starts at 0.
                return Screen{{}, nameOf(r), log, r == Route::result};
            }));
    }
};

class NavigationTest : public ::testing::Test {
protected:
    // Drains before the fixture's members are destroyed, so work still queued can reach `model`
    // and `log`.
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
    std::shared_ptr<NavigationModel> model = std::make_shared<NavigationModel>();
    std::shared_ptr<Log> log = std::make_shared<Log>();
};

TEST_F(NavigationTest, ThreeRoutePathShowsTheThirdScreenAndBackGoesThroughSecondAndFirst) {
    ui::HeadlessHost host(AnyView(Flow{{}, model, log}));
    // Assigns three routes at once instead of pushing them one by one. The stack follows at the
    // next drain and has to show the last one.
    model->path = {Route::people, Route::editor, Route::result};
    host.drain();
    EXPECT_TRUE(host.exists(Query::verbatim("result")));
    EXPECT_FALSE(host.exists(Query::verbatim("editor"))) << "a covered screen is not on screen";
    EXPECT_EQ(host.navigationTitle()->string, "result title");

    // The result screen hides the back button; its model pops instead.
    EXPECT_FALSE(host.canGoBack());
    // With the back button hidden, the screen is left by shortening the path in the model. The
    // editor screen then allows going back again.
    model->path = {Route::people, Route::editor};
    host.drain();
    EXPECT_TRUE(host.exists(Query::verbatim("editor")));

    host.goBack();
    // Checked without a drain: the back gesture writes the path through the binding before goBack
    // returns.
    EXPECT_EQ(model->path.value(), std::vector<Route>{Route::people});
    EXPECT_TRUE(host.exists(Query::verbatim("people")));
    host.goBack();
    EXPECT_TRUE(model->path.value().empty());
    EXPECT_TRUE(host.exists(Query::verbatim("root")));
    // An empty path leaves the root on screen, where there is nothing to pop, so goBack throws
    // instead of ignoring the call.
    EXPECT_FALSE(host.canGoBack());
    EXPECT_THROW(host.goBack(), ui::HostError);
}

TEST_F(NavigationTest, BackGestureShortensTheBoundPathByOne) {
    ui::HeadlessHost host(AnyView(Flow{{}, model, log}));
    model->path = {Route::people, Route::editor};
    host.drain();
    host.goBack();
    EXPECT_EQ(model->path.value(), std::vector<Route>{Route::people});
    // Runs any update queued by the path the gesture wrote; the people screen must still be there
    // afterwards.
    host.drain();
    EXPECT_TRUE(host.exists(Query::verbatim("people")));
}

TEST_F(NavigationTest, CoveredScreenKeepsItsStateAndAppearsAgainWhenUncovered) {
    ui::HeadlessHost host(AnyView(Flow{{}, model, log}));
    host.tap(Query::verbatim("root taps 0"));
    model->path = {Route::people};
    host.drain();
    host.goBack();
    EXPECT_TRUE(host.exists(Query::verbatim("root taps 1")));
    // Appear and disappear follow visibility, not lifetime: the root logs "disappear" when it is
    // covered, yet its tap count survives. In both directions the leaving screen reports before
    // the arriving one.
    EXPECT_EQ(log->events,
              (std::vector<std::string>{"appear root", "disappear root", "appear people",
                                        "disappear people", "appear root"}));
}

TEST_F(NavigationTest, PushedScreenLeavingTheStackStartsAfreshWhenPushedAgain) {
    ui::HeadlessHost host(AnyView(Flow{{}, model, log}));
    model->path = {Route::people};
    host.drain();
    host.tap(Query::verbatim("people taps 0"));
    // Popping removes the people screen together with its count of 1. A push of the same route
    // value then builds a new screen with a count of 0, unlike a covered screen, which keeps its
    // state.
    host.goBack();
    model->path = {Route::people};
    host.drain();
    EXPECT_TRUE(host.exists(Query::verbatim("people taps 0")));
}

TEST_F(NavigationTest, EnvironmentDismissPopsThePushedScreen) {
    struct Dismissing : ui::View<Dismissing> {
        AnyView body() const {
            // Read while the body is evaluated, so it is the dismiss action of the place where
            // this view sits; the button keeps a copy for when it is tapped.
            auto dismiss = ui::environment().dismiss;
            return ui::Button(ui::Text::verbatim("done"), [dismiss] { dismiss(); });
        }
    };
    struct Stack : ui::View<Stack> {
        ui::ObservedObject<NavigationModel> model;
        AnyView body() const {
            return ui::NavigationStack(
                model->binding(),
                AnyView(ui::Text::verbatim("home")).navigationDestination<Route>([](const Route&) {
                    // Ignores the route, so both pushed screens look the same and the length of
                    // the path tells what was popped.
                    return Dismissing{};
                }));
        }
    };
    ui::HeadlessHost host(AnyView(Stack{{}, model}));
    model->path = {Route::people, Route::editor};
    host.drain();
    // Two Dismissing screens are on the stack, but the lower one is covered, so the query finds
    // the button of the top one. Its dismiss takes {people, editor} to {people}.
    host.tap(Query::verbatim("done"));
    EXPECT_EQ(model->path.value(), std::vector<Route>{Route::people});
}

} // namespace
