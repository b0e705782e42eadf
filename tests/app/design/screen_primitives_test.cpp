// The screen and navigation primitives on the headless host: a container keeps its store across
// re-evaluations of its parent, a navigation stack follows its model's path both ways, and a
// sheet follows its model's item both ways.
#include "app/design/container_view.h"
#include "app/design/navigation_view_model.h"
#include "app/design/sheet_view_model.h"
#include "platform/concurrency/main_executor.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using ui::AnyView;
using ui::Query;

// Runs work still queued on the shared executor after each test, so it cannot fire in the middle
// of the next one.
class PrimitivesTest : public ::testing::Test {
protected:
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
};

// ---------------------------------------------------------------------------------------------
// ContainerView

struct CounterViewState {
    int count = 0;
};

class CounterStore final : public vx::ViewStateStore<CounterViewState> {
public:
    // Builds a new value from count_ on each call, so a caller holds a snapshot and must ask again
    // after increment() to see the new count.
    CounterViewState viewState() const override { return {count_.value()}; }
    void increment() {
        count_.modify([](int& c) { ++c; });
    }

private:
    combine::Published<int> count_{*this, 0};
};

// Counts the stores made and remembers the last one, so a test sees creation and release.
struct StoreLog {
    int made = 0;
    // Weak, so the log does not itself keep the store alive. Once the container lets go of the
    // store, last expires, and that is how a test sees the release.
    std::weak_ptr<CounterStore> last;
};

// Does not observe the store itself: it is rebuilt by the container after each change.
struct CounterScreen : ui::View<CounterScreen> {
    std::shared_ptr<CounterStore> store;
    // State that belongs to the view and not to the store. It would fall back to 0 if a rebuild by
    // the container gave the screen a new identity.
    ui::State<int> ownTaps{0};
    AnyView body() const {
        auto s = store;
        return ui::VStack({
            ui::Button(ui::Text::verbatim("count " + std::to_string(s->viewState().count)),
                       [s] { s->increment(); }),
            ui::Button(ui::Text::verbatim("own " + std::to_string(ownTaps.get())),
                       [t = ownTaps] { t.set(t.get() + 1); }),
        });
    }
};

struct Parent : ui::View<Parent> {
    std::shared_ptr<StoreLog> log;
    // Changing this evaluates the parent's body again, and so makes a new container value, without
    // touching the store.
    ui::State<int> unrelated{0};
    ui::State<bool> shown{true};
    AnyView body() const {
        // Copied into a local so the factory captures the shared pointer rather than this; the
        // factory then does not depend on how long the view value lives.
        auto log = this->log;
        auto container = vx::ContainerView<CounterStore>(
            [log] {
                // The count goes up per call of the factory, not per container value, so made
                // tells the two apart when the parent is evaluated again.
                auto store = std::make_shared<CounterStore>();
                ++log->made;
                log->last = store;
                return store;
            },
            [](const std::shared_ptr<CounterStore>& store) {
                // Runs again after a store change and hands the same store to a new screen value,
                // which is how CounterScreen gets the new count without observing anything.
                return CounterScreen{{}, store};
            });
        return ui::VStack({
            ui::Button(ui::Text::verbatim("unrelated " + std::to_string(unrelated.get())),
                       [u = unrelated] { u.set(u.get() + 1); }),
            ui::Button(ui::Text::verbatim("hide"), [s = shown] { s.set(false); }),
            ui::when(shown.get(), container),
        });
    }
};

TEST_F(PrimitivesTest, ReEvaluatedParentKeepsItsContainersStoreAndTheScreenFollowsIt) {
    auto log = std::make_shared<StoreLog>();
    ui::HeadlessHost host(AnyView(Parent{{}, log}));
    EXPECT_EQ(log->made, 1);

    host.tap(Query::verbatim("count 0"));
    EXPECT_TRUE(host.exists(Query::verbatim("count 1"))) << "the screen is rebuilt from the store";
    // Raises the screen's own counter to 1, so a lost view state would show up later as "own 0".
    host.tap(Query::verbatim("own 0"));

    host.tap(Query::verbatim("unrelated 0"));
    EXPECT_TRUE(host.exists(Query::verbatim("unrelated 1")));
    EXPECT_EQ(log->made, 1) << "a new container value must not make a second store";
    EXPECT_TRUE(host.exists(Query::verbatim("count 1")));

    // A second change after the parent's re-evaluation shows that the screen is still connected to
    // the first store: the count goes from 1 to 2 instead of starting again.
    host.tap(Query::verbatim("count 1"));
    EXPECT_TRUE(host.exists(Query::verbatim("count 2")));
    EXPECT_TRUE(host.exists(Query::verbatim("own 1"))) << "the built view's own state survives";
    EXPECT_EQ(log->made, 1);
}

TEST_F(PrimitivesTest, ContainerLeavingTheTreeReleasesItsStore) {
    auto log = std::make_shared<StoreLog>();
    ui::HeadlessHost host(AnyView(Parent{{}, log}));
    // The store must be alive at first; otherwise the expired check after the tap would pass
    // without showing any release.
    ASSERT_FALSE(log->last.expired());
    host.tap(Query::verbatim("hide"));
    EXPECT_TRUE(log->last.expired());
}

// ---------------------------------------------------------------------------------------------
// NavigationStackView

enum class Route { people, editor, result };

// The switch has no default, so a compiler can warn when a new route has no name. The return after
// it covers a value outside the enumerators.
std::string nameOf(Route route) {
    switch (route) {
    case Route::people:
        return "people";
    case Route::editor:
        return "editor";
    case Route::result:
        return "result";
    }
    return "";
}

// The root is not a route: an empty path shows it, and each route on the path is turned into a
// screen by the second closure.
AnyView navigationFlow(const std::shared_ptr<vx::NavigationViewModel<Route>>& navigation) {
    return AnyView(vx::NavigationStackView<Route>(
        navigation, [] { return ui::Text::verbatim("root"); },
        [](const Route& route) { return ui::Text::verbatim(nameOf(route)); }));
}

TEST_F(PrimitivesTest, ThreeRoutePathShowsTheThirdScreenWithBackThroughSecondAndFirst) {
    auto navigation = std::make_shared<vx::NavigationViewModel<Route>>();
    ui::HeadlessHost host(navigationFlow(navigation));
    EXPECT_TRUE(host.exists(Query::verbatim("root")));

    // A single assignment goes three levels deep. The top screen is the one found, while editor is
    // on the path but is not reported as existing.
    navigation->path = {Route::people, Route::editor, Route::result};
    host.drain();
    EXPECT_TRUE(host.exists(Query::verbatim("result")));
    EXPECT_FALSE(host.exists(Query::verbatim("editor")));

    // Each back removes the last route, and shown[i] is the name of the new last one: {people,
    // editor} shows editor, {people} shows people, and the empty path shows root.
    const std::vector<std::vector<Route>> afterEachBack{
        {Route::people, Route::editor}, {Route::people}, {}};
    const std::vector<std::string> shown{"editor", "people", "root"};
    for (std::size_t i = 0; i < afterEachBack.size(); ++i) {
        host.goBack();
        EXPECT_EQ(navigation->path.value(), afterEachBack[i]);
        EXPECT_TRUE(host.exists(Query::verbatim(shown[i]))) << "after back " << i + 1;
    }
    EXPECT_FALSE(host.canGoBack());
}

TEST_F(PrimitivesTest, BackGestureWritesThePathOneRouteShorterInOneChange) {
    auto navigation = std::make_shared<vx::NavigationViewModel<Route>>();
    ui::HeadlessHost host(navigationFlow(navigation));
    navigation->path = {Route::people, Route::editor};
    host.drain();

    int announcements = 0;
    // Subscribed after the path was set up and drained, so the count covers the back gesture
    // alone.
    auto subscription = navigation->objectWillChange().sink([&] { ++announcements; });
    host.goBack();
    EXPECT_EQ(navigation->path.value(), std::vector<Route>{Route::people});
    // One notice means the shorter path is written in a single step. Clearing the path and filling
    // it again would announce twice and let an observer see an empty path in between.
    EXPECT_EQ(announcements, 1);
}

// ---------------------------------------------------------------------------------------------
// SheetViewModifier

struct Item {
    int id = 0;
    std::string title;
    bool operator==(const Item&) const = default;
};

struct SheetScreen : ui::View<SheetScreen> {
    Item item;
    // Local state that shows whether a sheet was built anew: a replaced sheet starts at 0 again,
    // while a kept one would hold its count.
    ui::State<int> taps{0};
    AnyView body() const {
        return ui::VStack({
            ui::Text::verbatim(item.title),
            ui::Button(ui::Text::verbatim("taps " + std::to_string(taps.get())),
                       [t = taps] { t.set(t.get() + 1); }),
        });
    }
};

// The sheet hangs on the "home" text, and the closure builds the content from the item it is
// given, so the screen does not need the sheet model.
AnyView sheetHost(const std::shared_ptr<vx::SheetViewModel<Item>>& sheet) {
    return ui::Text::verbatim("home").modifier(
        vx::SheetViewModifier<Item>(sheet, [](const Item& item) {
            return SheetScreen{{}, item};
        }));
}

TEST_F(PrimitivesTest, SheetSetAndSwipedAwayClearsItsItem) {
    auto sheet = std::make_shared<vx::SheetViewModel<Item>>();
    ui::HeadlessHost host(sheetHost(sheet));
    EXPECT_EQ(host.sheet(), nullptr);

    sheet->item = Item{1, "first"};
    host.drain();
    ASSERT_NE(host.sheet(), nullptr);
    EXPECT_TRUE(host.exists(Query::verbatim("first")));

    host.swipeDownSheet();
    // The swipe has to travel back into the model. If the item stayed set, the model would still
    // ask for a sheet the user had dismissed.
    EXPECT_FALSE(sheet->item.value().has_value());
    EXPECT_EQ(host.sheet(), nullptr);
    EXPECT_TRUE(host.exists(Query::verbatim("home")));
}

TEST_F(PrimitivesTest, NewIdentityReplacesAnOpenSheetAndClearingDismissesIt) {
    auto sheet = std::make_shared<vx::SheetViewModel<Item>>();
    ui::HeadlessHost host(sheetHost(sheet));
    sheet->item = Item{1, "first"};
    host.drain();
    // Raises the first sheet's counter to 1. Without this tap, finding "taps 0" later would not
    // prove that the second sheet has fresh state.
    host.tap(Query::verbatim("taps 0"));
    // The id is copied out now because the node behind it may be gone once the second item
    // replaces the sheet.
    const auto firstSheet = host.sheet()->id();

    sheet->item = Item{2, "second"};
    host.drain();
    ASSERT_NE(host.sheet(), nullptr);
    EXPECT_NE(host.sheet()->id(), firstSheet);
    EXPECT_TRUE(host.exists(Query::verbatim("second")));
    EXPECT_TRUE(host.exists(Query::verbatim("taps 0"))) << "the replacing sheet starts afresh";

    // The other direction from the swipe: here the model clears its item and the host must take
    // the sheet down.
    sheet->item = std::nullopt;
    host.drain();
    EXPECT_EQ(host.sheet(), nullptr);
}

} // namespace
