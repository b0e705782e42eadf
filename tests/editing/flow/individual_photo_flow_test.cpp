// The flow's coordinator over a real navigator: which route follows which, that a pick is taken
// only at the root (and clears the stored pending result before the people route is pushed),
// the two roads into the editor, the result screen's retry and close, and that route actions
// neither keep the coordinator alive nor act once it is gone.
#include "editing/flow/individual_photo_flow.h"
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

// Runs the coordinator over a real navigator and navigation model, with only the clearing of the
// pending result replaced by a recorder. The flow is declared last because its initializer uses
// the navigation model, and its callback writes to the vector above it.
class IndividualPhotoFlowTest : public ::testing::Test {
protected:
    // Runs whatever is still queued while the fixture's members are alive, so that it cannot spill
    // into the next test.
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }

    Path path() const { return navigation->path.value(); }
    std::vector<Case> shape() const { return kinds(path()); }
    // Needs a path that is not empty, since back() on an empty vector is undefined. It returns a
    // copy, which stays valid when the path changes afterwards.
    IndividualPhotoPath top() const { return navigation->path.value().back(); }

    /// Picks the photo and returns the people route the coordinator pushed.
    IndividualPhotoPath::SelectPerson pickAtRoot() {
        // The path must be empty here, because the coordinator ignores a pick while a route shows.
        // The check is an EXPECT since the ASSERT macros cannot be used in a function that returns
        // a value.
        flow->start(selection);
        EXPECT_EQ(shape(), std::vector<Case>{Case::selectPerson});
        return *top().asSelectPerson();
    }

    std::shared_ptr<vx::PhotoSelection> selection = std::make_shared<StubPhotoSelection>("p-1");
    std::shared_ptr<vx::NavigationViewModel<IndividualPhotoPath>> navigation =
        std::make_shared<vx::NavigationViewModel<IndividualPhotoPath>>();
    // How long the path was each time the pending result was asked to go.
    std::vector<std::size_t> clearedAtPathLength;
    // The callback reads the path's length at the moment it is called, which turns the order of
    // clearing and pushing into a number: 0 means the clear came first, 1 would mean the route was
    // already there.
    std::shared_ptr<vx::IndividualPhotoFlow> flow = vx::IndividualPhotoFlow::make(
        std::make_shared<vx::IndividualPhotoNavigator>(navigation),
        [this] { clearedAtPathLength.push_back(navigation->path.value().size()); });
};

TEST_F(IndividualPhotoFlowTest, APickAtTheRootClearsThePendingResultThenPushesThePeopleRoute) {
    const auto people = pickAtRoot();
    // One entry, and that entry 0: cleared once, before the push.
    EXPECT_EQ(clearedAtPathLength, std::vector<std::size_t>{0});
    EXPECT_EQ(top().photoSelection(), selection);
    EXPECT_TRUE(people.skipNoPeopleFound);
    EXPECT_TRUE(people.completion);
}

TEST_F(IndividualPhotoFlowTest, APickWhileAnyRouteShowsChangesNothing) {
    const auto other = std::make_shared<StubPhotoSelection>("p-2");
    // These are the shapes the flow itself can produce: people, the editor with or without people
    // beneath it, and the result over either editor.
    const std::vector<std::vector<Case>> shapes = {
        {Case::selectPerson},
        {Case::editMask},
        {Case::selectPerson, Case::editMask},
        {Case::editMask, Case::openImage},
        {Case::selectPerson, Case::editMask, Case::openImage},
    };
    for (const auto& wanted : shapes) {
        Path before;
        for (auto kind : wanted) {
            if (kind == Case::selectPerson)
                before.push_back(IndividualPhotoPath::selectPerson(selection, {}, {}));
            else if (kind == Case::editMask)
                before.push_back(IndividualPhotoPath::editMask(selection, std::nullopt, {}));
            else
                before.push_back(IndividualPhotoPath::openImage(selection, imageOfSize(2, 2),
                                                                imageOfSize(2, 2), {}, {}));
        }
        navigation->path = before;
        int changes = 0;
        // Subscribed after the path is set, so the set-up is not counted and a single write by the
        // coordinator would show.
        auto subscription = navigation->objectWillChange().sink([&](combine::Void) { ++changes; });
        clearedAtPathLength.clear();

        flow->start(other);

        // The shape alone would miss a route replaced by another of the same kind, so the change
        // count and each route's selection are checked as well.
        EXPECT_EQ(shape(), wanted);
        EXPECT_EQ(changes, 0);
        EXPECT_TRUE(clearedAtPathLength.empty());
        for (const auto& route : path())
            EXPECT_EQ(route.photoSelection(), selection) << route;
    }
}

TEST_F(IndividualPhotoFlowTest, NoPersonFoundReplacesThePeopleRouteByAnEmptyEditor) {
    pickAtRoot().skipNoPeopleFound();
    EXPECT_EQ(shape(), std::vector<Case>{Case::editMask});
    // The copy has to be kept in a variable, because asEditMask() points into the route and the
    // pointer would dangle if it were taken from a temporary.
    const auto route = top();
    const auto* editor = route.asEditMask();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->photoSelection, selection);
    EXPECT_FALSE(editor->maskImage.has_value());
    EXPECT_TRUE(editor->completion);
}

TEST_F(IndividualPhotoFlowTest, ContinuingFromThePeopleScreenPushesTheEditorWithTheChosenMask) {
    struct MaskCase {
        std::string what;
        std::optional<ci::CIImage> mask;
    };
    const MaskCase cases[] = {{"nobody chosen", std::nullopt},
                              {"people chosen", imageOfSize(6, 4)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        flow->start(selection);
        top().asSelectPerson()->completion(c.mask);
        EXPECT_EQ(shape(), (std::vector<Case>{Case::selectPerson, Case::editMask}));
        const auto route = top();
        const auto* editor = route.asEditMask();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->photoSelection, selection);
        // An ASSERT, because the extent check below dereferences the editor's mask whenever the
        // case has one.
        ASSERT_EQ(editor->maskImage.has_value(), c.mask.has_value());
        if (c.mask)
            EXPECT_EQ(editor->maskImage->extent(), c.mask->extent());
        // Back to the root for the next case, since a pick is taken only on an empty path.
        navigation->path = {};
    }
}

// Both roads into the editor lead to the same result route; retry and close act on it.
TEST_F(IndividualPhotoFlowTest, EitherEditorLeadsToTheResultWhoseRetryAndCloseWork) {
    struct Road {
        std::string what;
        bool noPeopleFound;
        std::vector<Case> editorShape;
    };
    const Road roads[] = {
        {"no people found", true, {Case::editMask}},
        {"people confirmed", false, {Case::selectPerson, Case::editMask}},
    };
    for (const auto& road : roads) {
        // Two roads and two endings make four rounds, each starting from an emptied path.
        for (const bool close : {false, true}) {
            SCOPED_TRACE(road.what + (close ? ", then close" : ", then retry"));
            navigation->path = {};
            // Kept as a copy, because on the road without people its route is removed from the
            // path by the very action called on it.
            const auto people = pickAtRoot();
            if (road.noPeopleFound)
                people.skipNoPeopleFound();
            else
                people.completion(std::nullopt);
            ASSERT_EQ(shape(), road.editorShape);

            // The image and the mask have different sizes, 9 by 7 and 3 by 2, so swapping them on
            // the way to the result route would be noticed.
            top().asEditMask()->completion(imageOfSize(9, 7), imageOfSize(3, 2));
            auto resultShape = road.editorShape;
            resultShape.push_back(Case::openImage);
            ASSERT_EQ(shape(), resultShape);
            const auto result = *top().asOpenImage();
            EXPECT_EQ(result.photoSelection, selection);
            EXPECT_EQ(result.image.extent(), cg::CGRect(0, 0, 9, 7));
            EXPECT_EQ(result.maskImage.extent(), cg::CGRect(0, 0, 3, 2));

            // Retry removes only the result, while closing empties the path. From people, editor
            // and result, retry leaves people and editor, and close leaves nothing.
            if (close) {
                result.goBack();
                EXPECT_TRUE(path().empty());
            } else {
                result.retry();
                EXPECT_EQ(shape(), road.editorShape);
            }
        }
    }
}

TEST_F(IndividualPhotoFlowTest, RoutesDoNotKeepTheCoordinatorAliveAndItsActionsEndWithIt) {
    // Each route is copied as it is reached, so its actions can still be called after the
    // coordinator is gone.
    const auto people = pickAtRoot();
    people.completion(std::nullopt);
    const auto editor = *top().asEditMask();
    editor.completion(imageOfSize(2, 2), imageOfSize(2, 2));
    const auto result = *top().asOpenImage();
    const Path before = path();

    std::weak_ptr<vx::IndividualPhotoFlow> weak = flow;
    flow.reset();
    // The path and the copies above still hold all the actions at this point, so a strong
    // reference captured in one of them would keep the pointer from expiring.
    ASSERT_TRUE(weak.expired()) << "a route keeps the coordinator alive";

    // Five calls that would each change the path with a live coordinator. Here they must find it
    // gone and do nothing, leaving people, editor and result in place.
    people.skipNoPeopleFound();
    people.completion(imageOfSize(1, 1));
    editor.completion(imageOfSize(2, 2), imageOfSize(2, 2));
    result.retry();
    result.goBack();
    EXPECT_EQ(kinds(path()), kinds(before));
}

} // namespace
