// The flow's navigator: what each operation does to the path, how many published changes it
// makes (and in which order), the path shapes of one erase, the empty-path fallbacks, and the
// navigation stack following the navigator and the user's own back gesture.
#include "editing/flow/individual_photo_navigator.h"
#include "platform/concurrency/main_executor.h"
#include "tests/editing/support/route_fakes.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using route_fakes::imageOfSize;
using route_fakes::kinds;
using route_fakes::StubPhotoSelection;
using Path = std::vector<vx::IndividualPhotoPath>;
using vx::IndividualPhotoPath;
using Case = vx::IndividualPhotoPath::Case;
using ui::Query;

// Watches one navigation model in two ways: the path's publisher records the shape after each
// change, and objectWillChange counts the announcements. The tests compare both with what the
// navigator was asked to do.
class IndividualPhotoNavigatorTest : public ::testing::Test {
protected:
    IndividualPhotoNavigatorTest() {
        // Records the path as each change leaves it (the stream gives the current value first).
        subscription = navigation->path.publisher().sink(
            [this](const Path& path) { changes.push_back(kinds(path)); });
        // Drops the entry made by subscribing, so the list starts with the first real change.
        changes.clear();
        willChange = navigation->objectWillChange().sink([this](combine::Void) { ++announced; });
    }
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }

    /// Sets the path directly, then forgets the changes that made it.
    void start(const std::vector<Case>& shape) {
        Path path;
        // The routes made here carry empty actions, so they serve for checks of kind and order and
        // their callbacks are not to be called.
        for (auto kind : shape) {
            switch (kind) {
            case Case::selectPerson:
                path.push_back(IndividualPhotoPath::selectPerson(selection, {}, {}));
                break;
            case Case::editMask:
                path.push_back(IndividualPhotoPath::editMask(selection, std::nullopt, {}));
                break;
            case Case::openImage:
                path.push_back(IndividualPhotoPath::openImage(selection, imageOfSize(2, 2),
                                                              imageOfSize(2, 2), {}, {}));
                break;
            }
        }
        // This assignment is itself a published change, so the records are reset after it and not
        // before.
        navigation->path = std::move(path);
        changes.clear();
        announced = 0;
    }

    std::shared_ptr<vx::PhotoSelection> selection = std::make_shared<StubPhotoSelection>("p-1");
    std::shared_ptr<vx::NavigationViewModel<IndividualPhotoPath>> navigation =
        std::make_shared<vx::NavigationViewModel<IndividualPhotoPath>>();
    // Writes to the same model the subscriptions watch, so each of its operations is seen from
    // outside.
    vx::IndividualPhotoNavigator navigator{navigation};
    std::vector<std::vector<Case>> changes;
    int announced = 0;
    // The subscriptions are declared after the records they write to. Members are destroyed in
    // reverse order, so both are cancelled before the vector and the counter go away.
    combine::AnyCancellable subscription;
    combine::AnyCancellable willChange;
};

TEST_F(IndividualPhotoNavigatorTest, EachOperationMakesExactlyTheChangesItShould) {
    constexpr Case selectPerson = Case::selectPerson, editMask = Case::editMask,
                   openImage = Case::openImage;
    // Builds a fresh editor route for each call, because replaceLast needs a whole route where the
    // push operations take its parts.
    const auto editor = [this] {
        return IndividualPhotoPath::editMask(selection, std::nullopt, {});
    };
    struct OperationCase {
        std::string what;
        std::vector<Case> before;
        std::function<void(vx::IndividualPhotoNavigator&)> operation;
        std::vector<std::vector<Case>> changes; // the path after each published change
    };
    // In the expected lists, {} means that nothing was published, while {{}} means one change that
    // left the path empty. Replacing people by the editor gives {{}, {editMask}}: the removal is
    // published first, then the addition, so an observer sees the empty path in between.
    const OperationCase cases[] = {
        {"pushSelectPerson on the picker",
         {},
         [this](auto& n) { n.pushSelectPerson(selection, {}, {}); },
         {{selectPerson}}},
        {"pushEditMask after people",
         {selectPerson},
         [this](auto& n) { n.pushEditMask(selection, std::nullopt, {}); },
         {{selectPerson, editMask}}},
        {"replaceLast of people by the editor: removal first",
         {selectPerson},
         [&](auto& n) { n.replaceLast(editor()); },
         {{}, {editMask}}},
        {"replaceLast on a deeper path touches only the top",
         {selectPerson, editMask},
         [&](auto& n) { n.replaceLast(editor()); },
         {{selectPerson}, {selectPerson, editMask}}},
        {"pushOpenImage after the editor",
         {editMask},
         [this](auto& n) {
             n.pushOpenImage(selection, imageOfSize(1, 1), imageOfSize(1, 1), {}, {});
         },
         {{editMask, openImage}}},
        {"pop the result back to the editor",
         {editMask, openImage},
         [](auto& n) { n.pop(); },
         {{editMask}}},
        {"popToRoot empties a full path at once",
         {selectPerson, editMask, openImage},
         [](auto& n) { n.popToRoot(); },
         {{}}},
        {"popToRoot on an empty path still writes it", {}, [](auto& n) { n.popToRoot(); }, {{}}},
        // A fallback that arrives after the user went back to the picker changes nothing.
        {"pop on an empty path", {}, [](auto& n) { n.pop(); }, {}},
        {"replaceLast on an empty path", {}, [&](auto& n) { n.replaceLast(editor()); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets its own starting path, so the cases do not depend on one another or on
        // their order.
        start(c.before);
        c.operation(navigator);
        EXPECT_EQ(changes, c.changes);
        // Each published path must come with one announcement, so a replacement counts two and an
        // ignored operation none.
        EXPECT_EQ(announced, static_cast<int>(c.changes.size()));
        // When no change is expected, the path must still be the one the case started with.
        const auto last = c.changes.empty() ? c.before : c.changes.back();
        EXPECT_EQ(kinds(navigation->path.value()), last);
        EXPECT_EQ(navigator.isEmpty(), last.empty());
    }
}

TEST_F(IndividualPhotoNavigatorTest, IsEmptyReadsThePathWithoutChangingIt) {
    EXPECT_TRUE(navigator.isEmpty());
    start({Case::selectPerson});
    EXPECT_FALSE(navigator.isEmpty());
    navigator.popToRoot();
    EXPECT_TRUE(navigator.isEmpty());
    // The popToRoot above has just published a change, so the records are emptied to leave the
    // next call alone under watch.
    changes.clear();
    announced = 0;
    (void)navigator.isEmpty();
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(announced, 0);
}

TEST_F(IndividualPhotoNavigatorTest, PushedRoutesCarryTheValuesGivenToTheNavigator) {
    int skipped = 0;
    std::vector<std::string> calls;
    // The callbacks only write to locals and never touch the path, so they can be called in any
    // order once the three routes are pushed.
    navigator.pushSelectPerson(
        selection, [&] { ++skipped; },
        [&](std::optional<ci::CIImage> mask) {
            calls.push_back(mask ? "people with mask" : "people without");
        });
    navigator.pushEditMask(selection, imageOfSize(7, 5), [&](ci::CIImage image, ci::CIImage mask) {
        // Joins the width of the image and the width of the mask, not a width and a height. An
        // image 4 wide with a mask 2 wide gives "editor 4x2", and swapped arguments would give
        // "editor 2x4".
        calls.push_back("editor " + std::to_string(static_cast<int>(image.extent().size.width)) +
                        "x" + std::to_string(static_cast<int>(mask.extent().size.width)));
    });
    // Takes going back before retry. Both are plain callbacks without arguments, so the compiler
    // would not notice them swapped, and only the recorded names tell them apart.
    navigator.pushOpenImage(
        selection, imageOfSize(9, 9), imageOfSize(3, 3), [&] { calls.push_back("goBack"); },
        [&] { calls.push_back("retry"); });

    // A copy of the path, so the pointers taken from its routes below stay valid whatever happens
    // to the model.
    const Path path = navigation->path.value();
    ASSERT_EQ(kinds(path),
              (std::vector<Case>{Case::selectPerson, Case::editMask, Case::openImage}));
    for (const auto& route : path)
        EXPECT_EQ(route.photoSelection(), selection) << route;

    path[0].asSelectPerson()->skipNoPeopleFound();
    path[0].asSelectPerson()->completion(imageOfSize(1, 1));
    ASSERT_TRUE(path[1].asEditMask()->maskImage.has_value());
    EXPECT_EQ(path[1].asEditMask()->maskImage->extent(), cg::CGRect(0, 0, 7, 5));
    path[1].asEditMask()->completion(imageOfSize(4, 4), imageOfSize(2, 2));
    EXPECT_EQ(path[2].asOpenImage()->image.extent(), cg::CGRect(0, 0, 9, 9));
    EXPECT_EQ(path[2].asOpenImage()->maskImage.extent(), cg::CGRect(0, 0, 3, 3));
    // Retry is called first, so the expected list ends with "retry", "goBack". Crossed callbacks
    // would give the two names the other way round.
    path[2].asOpenImage()->retry();
    path[2].asOpenImage()->goBack();
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"people with mask", "editor 4x2", "retry", "goBack"}));

    // The editor may also start from nothing.
    navigator.popToRoot();
    // The path was emptied just before, so the new editor is the first element and at(0) finds it.
    navigator.pushEditMask(selection, std::nullopt, {});
    EXPECT_FALSE(navigation->path.value().at(0).asEditMask()->maskImage.has_value());
}

TEST_F(IndividualPhotoNavigatorTest, ReplaceLastPutsTheGivenRouteWithItsPayloadOnTop) {
    start({Case::selectPerson});
    // The 5 by 1 mask marks this route, so the check below proves that the given payload arrived
    // and not just a route of the right kind.
    navigator.replaceLast(IndividualPhotoPath::editMask(selection, imageOfSize(5, 1), {}));
    const Path path = navigation->path.value();
    ASSERT_EQ(path.size(), 1u);
    ASSERT_NE(path[0].asEditMask(), nullptr);
    EXPECT_EQ(path[0].asEditMask()->maskImage->extent(), cg::CGRect(0, 0, 5, 1));
}

// ---------------------------------------------------------------------------------------------
// The stack view over the same model.

struct Screens {
    // Shows each route as the name of its kind, so a test can tell which screen is up by looking
    // for a text such as "editMask".
    ui::AnyView operator()(const IndividualPhotoPath& route) const {
        return ui::AnyView(ui::Text::verbatim(vx::toString(route.kind())));
    }
};

// The picker is the stack's root and not a route, so it is what shows when the path is empty.
ui::AnyView flowStack(const std::shared_ptr<vx::NavigationViewModel<IndividualPhotoPath>>& model) {
    return ui::AnyView(vx::NavigationStackView<IndividualPhotoPath>(
        model, [] { return ui::AnyView(ui::Text::verbatim("picker")); }, Screens{}));
}

TEST_F(IndividualPhotoNavigatorTest, TheStackFollowsOneEraseAndTheUsersBackGesture) {
    ui::HeadlessHost host(flowStack(navigation));
    // Drains before looking, because a change to the path reaches the views only when the host has
    // run its queued updates.
    const auto shows = [&host](const std::string& screen) {
        host.drain();
        return host.exists(Query::verbatim(screen));
    };
    EXPECT_TRUE(shows("picker"));

    // No people found: the people screen is replaced by the editor, so back leads to the picker.
    navigator.pushSelectPerson(selection, {}, {});
    EXPECT_TRUE(shows("selectPerson"));
    navigator.replaceLast(IndividualPhotoPath::editMask(selection, std::nullopt, {}));
    EXPECT_TRUE(shows("editMask"));
    navigator.pushOpenImage(selection, imageOfSize(2, 2), imageOfSize(2, 2), {}, {});
    EXPECT_TRUE(shows("openImage"));
    // Two routes and not three: the replacement removed the people screen, so one pop and one back
    // gesture are enough to reach the picker.
    EXPECT_EQ(kinds(navigation->path.value()),
              (std::vector<Case>{Case::editMask, Case::openImage}));

    // Retry shows the editor again.
    navigator.pop();
    // The pop took the path from editor and result to the editor alone, so the editor shows again.
    EXPECT_TRUE(shows("editMask"));

    // The user's back gesture writes the same path the navigator reads.
    host.goBack();
    EXPECT_TRUE(shows("picker"));
    EXPECT_TRUE(navigator.isEmpty());

    // A second erase, closed from the result screen.
    navigator.pushSelectPerson(selection, {}, {});
    // This time the editor is pushed on top of people, giving three routes, so popToRoot has more
    // than one level to remove in a single step.
    navigator.pushEditMask(selection, std::nullopt, {});
    navigator.pushOpenImage(selection, imageOfSize(2, 2), imageOfSize(2, 2), {}, {});
    EXPECT_TRUE(shows("openImage"));
    navigator.popToRoot();
    EXPECT_TRUE(shows("picker"));
    // With the path empty there is no screen left beneath the picker to go back to.
    EXPECT_FALSE(host.canGoBack());
}

} // namespace
