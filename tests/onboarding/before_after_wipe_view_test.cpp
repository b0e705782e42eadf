// The before-and-after wipe on a manual clock: its one automatic sweep, the drag with its middle
// ticks and running maximum, and the placeholder of a build without example photos.
#include "onboarding/before_after_wipe_view.h"
#include "onboarding/onboarding_clock.h"
#include "platform/concurrency/main_executor.h"
#include "tests/onboarding/onboarding_fixtures.h"
#include "tests/support/manual_clock.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace vx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ui::Query;
using namespace std::chrono_literals;

// The drags below give x in points of this width, so 225 stands for a reveal of 0.75 and 150 for
// the middle.
constexpr double kWidth = 300;
constexpr double kHeight = 200;

class AutoWipeTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The host goes first, while the clock, journal and report list that its views use still
        // exist; the drain then runs what is left in the queue. The image catalog is shared by the
        // process, so the example photos are taken out again, or the placeholder test could find
        // them.
        host.reset();
        concurrency::MainExecutor::shared().drain();
        ui::AssetCatalog::shared().removeImage("pair_before");
        ui::AssetCatalog::shared().removeImage("pair_after");
    }

    // Builds the view with its three outlets tied to the fixture: haptics go to the journal,
    // reports to `reports`, and the delay runs on the manual clock through the environment. The
    // fixed frame gives the width that reveal() divides by.
    ui::AnyView wipe(ui::UnitPoint focus = {0.5, 0.5}) {
        return ui::AnyView(
                   AutoWipeBeforeAfterView("pair_before", "pair_after", focus,
                                           std::make_shared<testing::JournalHaptics>(journal),
                                           [this](double reveal) { reports.push_back(reveal); }))
            .frame(kWidth, kHeight)
            .environmentValue<OnboardingClock>(&clock);
    }
    void show(ui::AnyView root, bool reduceMotion = false) {
        ui::HostOptions options;
        options.reduceMotion = reduceMotion;
        host = std::make_unique<ui::HeadlessHost>(std::move(root), options);
        host->drain();
    }
    // Moving the clock and draining belong together: what the clock makes due takes effect once
    // the executor has run it, so checks come after both.
    void advance(concurrency::Clock::Duration by) {
        clock.advance(by);
        host->drain();
    }

    // The handle: the node that moves and fades with the divider.
    const ui::Node& handle() const {
        const ui::Node* n = &host->find(Query::systemImage("chevron.left.chevron.right"));
        // The icon itself need not carry the offset, so this climbs to the nearest ancestor that
        // does and stops at the root if there is none.
        while (n && !n->modifier<ui::OffsetModifier>())
            n = n->parent();
        EXPECT_NE(n, nullptr);
        return *n;
    }
    // Works back from the handle's offset to the revealed share. The offset lies 18 points left of
    // the divider, so -18 reads as 0 and 282 as (282 + 18) / 300 = 1.
    double reveal() const { return (handle().modifier<ui::OffsetModifier>()->x + 18) / kWidth; }
    double handleOpacity() const { return handle().modifier<ui::OpacityModifier>()->value; }
    const ui::Node& dragArea() const {
        // Found by its gesture and not by a view type, so the tests do not depend on which view
        // inside the wipe takes the drag.
        return host->find(Query::where(
            [](const ui::Node& n) { return n.modifier<ui::DragGestureModifier>() != nullptr; },
            "drag gesture"));
    }
    std::vector<std::string> haptics() const {
        std::vector<std::string> kinds;
        for (const auto& e : journal.entries)
            kinds.push_back(e.kind);
        return kinds;
    }

    concurrency::ManualClock clock;
    testing::OnboardingJournal journal;
    std::vector<double> reports;
    std::unique_ptr<ui::HeadlessHost> host;
};

TEST_F(AutoWipeTest, SweepsOnceAfterItsDelayThenPlaysSuccess) {
    show(wipe());
    // Appeared: the handle shows at the leading edge, nothing revealed yet.
    EXPECT_DOUBLE_EQ(reveal(), 0);
    EXPECT_DOUBLE_EQ(handleOpacity(), 1);
    // One millisecond short of the delay of 900, so this step and the next pin it from both sides.
    advance(899ms);
    EXPECT_DOUBLE_EQ(reveal(), 0);
    EXPECT_THAT(haptics(), IsEmpty());

    clock.advance(1ms);
    host->drain();
    // The new value holds as soon as the sweep starts. The travel over 1.6 seconds is only
    // described by the animation attached to the change, so no further time has to pass before the
    // checks.
    EXPECT_DOUBLE_EQ(reveal(), 1);
    ASSERT_NE(host->animationOf(handle()), std::nullopt);
    EXPECT_EQ(*host->animationOf(handle()), AutoWipeBeforeAfterView::sweepAnimation());
    EXPECT_EQ(AutoWipeBeforeAfterView::sweepAnimation(), ui::Animation::easeInOut(1.6));
    EXPECT_THAT(haptics(), ElementsAre("success"));
    // At the trailing edge the handle stays in sight.
    EXPECT_DOUBLE_EQ(handleOpacity(), 1);

    // Appearing again does not sweep again, and no drag means no report.
    host->update();
    // Far beyond another full delay, so a second sweep started by the update would have shown up
    // as a second "success".
    advance(10s);
    EXPECT_THAT(haptics(), ElementsAre("success"));
    EXPECT_THAT(reports, IsEmpty());
}

TEST_F(AutoWipeTest, HandleIsHiddenUntilTheSweepStarts) {
    // The first argument is the reveal and the second says whether the sweep has started. Before
    // the sweep the handle is hidden at both edges, yet a divider that stands between them, as at
    // 0.5, shows it all the same.
    EXPECT_DOUBLE_EQ(AutoWipeBeforeAfterView::handleOpacity(0, false), 0);
    EXPECT_DOUBLE_EQ(AutoWipeBeforeAfterView::handleOpacity(1, false), 0);
    EXPECT_DOUBLE_EQ(AutoWipeBeforeAfterView::handleOpacity(0.5, false), 1);
    EXPECT_DOUBLE_EQ(AutoWipeBeforeAfterView::handleOpacity(0, true), 1);
    EXPECT_DOUBLE_EQ(AutoWipeBeforeAfterView::handleOpacity(0.9995, true), 1);
}

TEST_F(AutoWipeTest, ReduceMotionRevealsAtOnceWithoutHaptic) {
    show(wipe(), true);
    // Fully revealed with no clock step at all, so the delay is skipped along with the animation.
    EXPECT_DOUBLE_EQ(reveal(), 1);
    EXPECT_EQ(host->animationOf(handle()), std::nullopt);
    // Well past the normal delay, to show that no sweep with its haptic is still waiting.
    advance(5s);
    EXPECT_THAT(haptics(), IsEmpty());
}

TEST_F(AutoWipeTest, DragTicksAtEachMiddleCrossingAndReportsTheRunningMaximum) {
    show(wipe());
    advance(1s); // the sweep: past the middle, one success
    // Drops the sweep's "success", so that the lists below hold ticks of the drags alone.
    journal.entries.clear();

    // Starting right of the middle after the sweep: no tick until it crosses to the left. The
    // touch reports 225, then 200.
    host->drag(dragArea(), {250, 50}, {200, 50}, 2);
    EXPECT_THAT(haptics(), IsEmpty());
    // One report per drag, made of the furthest touch: 225 / 300 = 0.75. The start point at 250 is
    // not counted, since the touch is first reported at 225.
    EXPECT_THAT(reports, ElementsAre(225 / kWidth));

    // Right to left across the middle (165, 130, 95, 60), then back (110, 160, 210): one tick
    // each way.
    host->drag(dragArea(), {200, 50}, {60, 50}, 4);
    EXPECT_THAT(haptics(), ElementsAre("selection"));
    host->drag(dragArea(), {60, 50}, {210, 50}, 3);
    EXPECT_THAT(haptics(), ElementsAre("selection", "selection"));
    // The divider follows the last touch to 210 / 300 = 0.7, while the reported maximum stays at
    // 0.75 from the first drag.
    EXPECT_NEAR(reveal(), 210 / kWidth, 1e-9);
    // The maximum of every drag so far, never this drag's alone.
    EXPECT_THAT(reports, ElementsAre(225 / kWidth, 225 / kWidth, 225 / kWidth));

    // Exactly the middle counts as not past it.
    host->drag(dragArea(), {150, 50}, {150, 50}, 1);
    // The divider stood at 0.7, past the middle. Landing on 150 / 300 = 0.5 is therefore a change
    // of side and gives the third tick.
    EXPECT_THAT(haptics(), ElementsAre("selection", "selection", "selection"));
}

TEST_F(AutoWipeTest, ATapMovesTheDividerAndReportsOnRelease) {
    show(wipe());
    // A drag of one step that ends where it began stands for a tap: 90 / 300 = 0.3.
    host->drag(dragArea(), {90, 40}, {90, 40}, 1);
    EXPECT_NEAR(reveal(), 0.3, 1e-9);
    EXPECT_THAT(reports, ElementsAre(::testing::DoubleNear(0.3, 1e-9)));
}

TEST_F(AutoWipeTest, DraggingBeyondTheFrameClampsToTheEdges) {
    show(wipe());
    // Two steps, to 240 and then 380. The second lies beyond the frame and is held at 1.
    host->drag(dragArea(), {100, 50}, {kWidth + 80, 50}, 2);
    EXPECT_DOUBLE_EQ(reveal(), 1);
    EXPECT_THAT(reports, ElementsAre(1.0));
    // The divider goes to 0 at x = -40, but the second report is still 1.0 because the maximum
    // carries over from the drag before.
    host->drag(dragArea(), {100, 50}, {-40, 50}, 2);
    EXPECT_DOUBLE_EQ(reveal(), 0);
    EXPECT_THAT(reports, ElementsAre(1.0, 1.0));
}

TEST_F(AutoWipeTest, FractionsAreHeldToTheRangeAndNeverNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Finite positions are held between 0 and 1. A width below 1 counts as 1, so 0.4 of 0.5 gives
    // 0.4 and not 0.8, and 100 of 0 gives 1. Anything not finite gives 0, even a position of plus
    // infinity, which is not treated as the far edge.
    const struct {
        double x, width, fraction;
    } cases[] = {
        {150, 300, 0.5}, {-1, 300, 0},  {301, 300, 1}, {0.4, 1, 0.4},
        {0.4, 0.5, 0.4}, {nan, 300, 0}, {inf, 300, 0}, {-inf, 300, 0},
        {100, nan, 0},   {100, inf, 0}, {100, 0, 1},   {nan, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoWipeBeforeAfterView::fraction(c.x, c.width), c.fraction)
            << c.x << " of " << c.width;
}

TEST_F(AutoWipeTest, ATouchTheHostCannotPlaceReportsZero) {
    show(wipe());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN position becomes 0 before it reaches the divider or the maximum. A NaN let into the
    // maximum could spoil later comparisons, since comparing with NaN yields false.
    host->drag(dragArea(), {nan, 50}, {nan, 50}, 1);
    EXPECT_THAT(reports, ElementsAre(0.0));
    EXPECT_DOUBLE_EQ(reveal(), 0);
}

// The wipe at the root of a stack, with a button that pushes a screen over it: covered, the wipe
// keeps its state.
struct CoverableWipe : ui::View<CoverableWipe> {
    ui::AnyView wipe;
    ui::State<std::vector<int>> path;
    ui::AnyView body() const {
        // A copy for the button's closure, which then needs no pointer to this view. The test
        // relies on a change through the copy reaching the stack.
        auto routes = path;
        return ui::NavigationStack(
            path.binding(), ui::VStack({ui::Button("cover", [routes] { routes.set({1}); }), wipe})
                                .navigationDestination<int>([](const int&) {
                                    return ui::Text::verbatim("covering screen");
                                }));
    }
};

TEST_F(AutoWipeTest, LeavingDuringTheWaitSweepsAtOnceAndNeverAgain) {
    show(ui::AnyView(CoverableWipe{{}, wipe(), {}}));
    // A third of the delay has passed, so the sweep is still waiting when the screen is covered.
    advance(300ms);
    EXPECT_DOUBLE_EQ(reveal(), 0);

    host->tap(Query::key("cover"));
    host->drain();
    // Cut short by leaving: the sweep ran at once instead of being skipped.
    EXPECT_THAT(haptics(), ElementsAre("success"));

    host->goBack();
    host->drain();
    EXPECT_DOUBLE_EQ(reveal(), 1);
    // Goes past the moment the first delay would have ended, so a wait that survived the leaving
    // would add a second "success".
    advance(5s);
    EXPECT_THAT(haptics(), ElementsAre("success"));
}

TEST_F(AutoWipeTest, FocusPicksOneOfNineAlignments) {
    // Each axis is sorted by itself into three bands, and the bounds 0.4 and 0.6 still belong to
    // the middle one. So 0.39 is leading and 0.62 trailing, while {0.9, 0.61} is past the upper
    // bound on both axes and gives bottom trailing.
    const struct {
        ui::UnitPoint focus;
        ui::Alignment alignment;
    } cases[] = {
        {{0.5, 0.5}, ui::Alignment::center()},     {{0.62, 0.5}, ui::Alignment::trailing()},
        {{0.39, 0.5}, ui::Alignment::leading()},   {{0.4, 0.6}, ui::Alignment::center()},
        {{0.1, 0.1}, ui::Alignment::topLeading()}, {{0.9, 0.61}, ui::Alignment::bottomTrailing()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoWipeBeforeAfterView::focusAlignment(c.focus), c.alignment)
            << c.focus.describe();
}

TEST_F(AutoWipeTest, PhotosFillTheFrameWithTheFocusAlignmentAndTheLabelsOnTop) {
    ui::AssetCatalog::shared().addImage("pair_before");
    ui::AssetCatalog::shared().addImage("pair_after");
    // The focus of 0.62 is just outside the middle band, so the trailing alignment checked below
    // can only come from the focus and not from a centred default.
    show(wipe({0.62, 0.5}));
    for (const char* name : {"pair_before", "pair_after"}) {
        ui::Node& photo = host->find(Query::asset(name));
        ASSERT_NE(photo.modifier<ui::AspectRatioModifier>(), nullptr);
        EXPECT_EQ(photo.modifier<ui::AspectRatioModifier>()->mode, ui::ContentMode::fill);
        ASSERT_NE(photo.modifier<ui::FrameModifier>(), nullptr);
        EXPECT_EQ(photo.modifier<ui::FrameModifier>()->bounds.alignment, ui::Alignment::trailing());
        EXPECT_EQ(photo.modifier<ui::FrameModifier>()->bounds.width, kWidth);
    }
    EXPECT_TRUE(host->exists(Query::key("onb_before")));
    EXPECT_TRUE(host->exists(Query::key("onb_after")));
    EXPECT_FALSE(host->exists(Query::key("onb_example_unavailable")));
    // Read out as one element.
    auto elements = host->accessibilityElements();
    // The two labels exist as nodes but are not read one by one: the whole wipe has a single label
    // of its own.
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements.front().label, "onb_before_after_accessibility");
}

TEST_F(AutoWipeTest, WithoutTheExamplePhotosBothSidesShowThePlaceholder) {
    show(wipe());
    EXPECT_FALSE(host->exists(Query::asset("pair_before")));
    // One placeholder for each side of the wipe.
    EXPECT_EQ(host->findAll(Query::key("onb_example_unavailable")).size(), 2u);
}

} // namespace
} // namespace vx
