// The stage indicator: which titles are emphasised, passed or still to come for each current
// stage, the chevrons between titles, the row's text treatment and accessibility, and the
// standard titles from the string table.
#include "editing/widgets/flow_stage_indicator_view.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using ui::HierarchicalShapeStyle;
using ui::Query;

// Draining the main executor after each test keeps work that one test left queued from running
// during the next.
class FlowStageIndicatorViewTest : public ::testing::Test {
protected:
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
};

// The stages used by the tests that need a filled row. They are passed as plain strings, so the
// views are looked up by verbatim text and not by a string table key.
const std::vector<std::string> titles = {"Photo", "People", "Drawing", "Finished"};

// The expected look for one current stage; levels and weights hold one entry per title, in the
// order of titles.
struct StageCase {
    int currentIndex;
    std::vector<HierarchicalShapeStyle> levels;
    std::vector<ui::FontWeight> weights;
};

TEST_F(FlowStageIndicatorViewTest, EachTitleShowsWhetherItIsPassedCurrentOrToCome) {
    using enum HierarchicalShapeStyle;
    const auto regular = ui::FontWeight::regular;
    const auto semibold = ui::FontWeight::semibold;
    // A title before the current index is secondary, the one at it is primary and semibold, and
    // later ones are tertiary. With index 2, Photo and People are secondary, Drawing is primary
    // and Finished is tertiary.
    const StageCase cases[] = {
        {0, {primary, tertiary, tertiary, tertiary}, {semibold, regular, regular, regular}},
        {1, {secondary, primary, tertiary, tertiary}, {regular, semibold, regular, regular}},
        {2, {secondary, secondary, primary, tertiary}, {regular, regular, semibold, regular}},
        {3, {secondary, secondary, secondary, primary}, {regular, regular, regular, semibold}},
        // Past the end: every stage counts as passed and none is emphasised.
        {7, {secondary, secondary, secondary, secondary}, {regular, regular, regular, regular}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("currentIndex " + std::to_string(c.currentIndex));
        ui::HeadlessHost host(ui::AnyView(vx::FlowStageIndicatorView{{}, titles, c.currentIndex}));
        EXPECT_EQ(host.texts(), titles);
        for (std::size_t i = 0; i < titles.size(); ++i) {
            const auto& env = host.find(Query::verbatim(titles[i])).environment();
            // Stops the test before the optional is dereferenced on the next line.
            ASSERT_TRUE(env.foregroundStyle.has_value()) << titles[i];
            EXPECT_EQ(*env.foregroundStyle, ui::ShapeStyle(c.levels[i])) << titles[i];
            EXPECT_EQ(env.fontWeight, c.weights[i]) << titles[i];
        }
    }
}

TEST_F(FlowStageIndicatorViewTest, AChevronInTheTertiaryStylePrecedesEveryTitleButTheFirst) {
    ui::HeadlessHost host(ui::AnyView(vx::FlowStageIndicatorView{{}, titles, 1}));
    auto chevrons = host.findAll(Query::systemImage("chevron.right"));
    // Four titles leave three gaps, and so three chevrons.
    ASSERT_EQ(chevrons.size(), 3u);
    for (const auto* chevron : chevrons)
        EXPECT_EQ(chevron->environment().foregroundStyle,
                  ui::ShapeStyle(HierarchicalShapeStyle::tertiary));

    // The titles in order; the chevrons between them are decorative.
    auto elements = host.accessibilityElements();
    // One element with a joined label also shows that the chevrons add nothing to what is read
    // out.
    ASSERT_EQ(elements.size(), 1u) << "the row is one combined element";
    EXPECT_EQ(elements[0].label, "Photo, People, Drawing, Finished");
}

TEST_F(FlowStageIndicatorViewTest, TheRowIsOneShrinkableLineOfSmallCaptionText) {
    ui::HeadlessHost host(ui::AnyView(vx::FlowStageIndicatorView{{}, titles, 2}));
    const auto& env = host.find(Query::verbatim("Drawing")).environment();
    EXPECT_EQ(env.font, ui::Font::caption2());
    EXPECT_EQ(env.lineLimit, 1);
    EXPECT_DOUBLE_EQ(env.minimumScaleFactor, 0.6);
    const auto* stack = host.findOptional(Query::kind("HStack"));
    ASSERT_NE(stack, nullptr);
    // The spacing is checked through the stack's description, so this depends on the wording of
    // describe() as well as on the value.
    EXPECT_NE(stack->describe().find("spacing: 4"), std::string::npos) << stack->describe();
}

TEST_F(FlowStageIndicatorViewTest, AnEmptyStageListShowsNothingAndDoesNotFail) {
    // Index 1 lies past the end of an empty list, so this covers both the missing titles and an
    // index that matches none.
    ui::HeadlessHost host(ui::AnyView(vx::FlowStageIndicatorView{{}, {}, 1}));
    EXPECT_TRUE(host.texts().empty());
    EXPECT_FALSE(host.exists(Query::systemImage("chevron.right")));
}

TEST_F(FlowStageIndicatorViewTest, TheStandardStagesAreTheFourLocalisedTitlesInOrder) {
    const char* keys[] = {"stage_select_photo", "stage_select_people", "stage_drawing",
                          "stage_finished"};
    auto stages = vx::FlowStageIndicatorView::standardStages();
    ASSERT_EQ(stages.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        auto entry = foundation::Bundle::main().strings().lookup(keys[i]);
        ASSERT_TRUE(entry.has_value()) << keys[i];
        EXPECT_EQ(stages[i], foundation::localized(keys[i]));
        // Together with the lookup above, this rules out a title that merely shows its key.
        EXPECT_NE(stages[i], keys[i]);
    }
}

} // namespace
