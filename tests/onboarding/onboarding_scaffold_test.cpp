// The onboarding's shared frame, question heading and entry modifier, driven headlessly.
#include "app/design/design_views.h"
#include "app/design/palette.h"
#include "onboarding/onboarding_scaffold.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx {
namespace {

using ui::AnyView;
using ui::Query;

// The hosts are locals of the tests, so their views are gone by TearDown(), and draining the
// shared executor stops leftover work from reaching the next test.
class OnboardingScaffoldTest : public ::testing::Test {
protected:
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
};

// Builds the frame with two fixed texts the tests can look up. No progress value means no progress
// bar, and an empty `onBack` means no back button.
OnboardingScaffold scaffold(std::optional<double> progress, std::function<void()> onBack,
                            bool drawsBackground = true) {
    return OnboardingScaffold(
        progress, std::move(onBack), drawsBackground,
        [] { return ui::Text::verbatim("the content"); },
        [] { return ui::Text::verbatim("the footer"); });
}

// The top bar is the view inset at the top edge of the scroll view.
const ui::SafeAreaInsetModifier* inset(const ui::Node& scroll, ui::Edge edge) {
    // The same modifier kind pins both the top bar and the footer, so the edge tells them apart.
    // Null means that nothing is inset at that edge; the pointer belongs to the node.
    for (const auto* m : scroll.modifiersOf<ui::SafeAreaInsetModifier>())
        if (m->edge == edge)
            return m;
    return nullptr;
}

TEST_F(OnboardingScaffoldTest, TopBarHoldsWhatIsGivenInOrder) {
    struct Case {
        const char* name;
        std::optional<double> progress;
        bool withBack;
        bool expectBar, expectBack, expectProgress;
    };
    // The four combinations of progress and back. The bar is expected as soon as one of the two is
    // given, and there's no empty bar when neither is.
    const Case cases[] = {
        {"neither", std::nullopt, false, false, false, false},
        {"progress only", 0.5, false, true, false, true},
        {"back only", std::nullopt, true, true, true, false},
        {"both", 1.0 / 3, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty std::function is the `no handler` case; `[] {}` is a handler that does
        // nothing, yet still brings up the button.
        ui::HeadlessHost host(
            AnyView(scaffold(c.progress, c.withBack ? [] {} : std::function<void()>{})));
        ui::Node& scroll = host.find(Query::kind("ScrollView"));
        const auto* top = inset(scroll, ui::Edge::top);
        EXPECT_EQ(top != nullptr, c.expectBar);
        EXPECT_EQ(host.exists(Query::type<VXBackButton>()), c.expectBack);
        EXPECT_EQ(host.exists(Query::type<VXProgressBar>()), c.expectProgress);
        if (top) {
            // Compared as an optional, so a spacing left unset fails as well as one other than
            // zero.
            EXPECT_EQ(top->spacing, std::optional<double>(0));
        }
        if (c.expectBack && c.expectProgress) {
            // The back button comes first in the row.
            auto all = host.findAll(Query::where(
                [](const ui::Node& n) {
                    // One query matches both kinds, so the results come back in tree order and
                    // all[0] is the leading item.
                    return Query::type<VXBackButton>().matches(n) ||
                           Query::type<VXProgressBar>().matches(n);
                },
                "bar items"));
            ASSERT_EQ(all.size(), 2u);
            EXPECT_TRUE(Query::type<VXBackButton>().matches(*all[0]));
        }
        // The footer is always pinned at the bottom, content and footer always shown.
        EXPECT_NE(inset(scroll, ui::Edge::bottom), nullptr);
        EXPECT_TRUE(host.exists(Query::verbatim("the content")));
        EXPECT_TRUE(host.exists(Query::verbatim("the footer")));
    }
}

TEST_F(OnboardingScaffoldTest, BackButtonCallsOnBackOnce) {
    // The counter is shared with the copy of the handler that the view keeps, so it stays valid
    // whichever goes first.
    auto taps = std::make_shared<int>(0);
    ui::HeadlessHost host(AnyView(scaffold(0.5, [taps] { ++*taps; })));
    host.tap(Query::label("back"));
    EXPECT_EQ(*taps, 1);
}

TEST_F(OnboardingScaffoldTest, ScrollsVerticallyWithIndicatorAndBouncesOnlyWhenTaller) {
    ui::HeadlessHost host(AnyView(scaffold(std::nullopt, {})));
    ui::Node& scroll = host.find(Query::kind("ScrollView"));
    const auto* impl = scroll.primitive<ui::ScrollViewImpl>();
    ASSERT_NE(impl, nullptr);
    EXPECT_TRUE(impl->showsIndicators);
    const auto* bounce = scroll.modifier<ui::ScrollBounceBehaviorModifier>();
    ASSERT_NE(bounce, nullptr);
    EXPECT_EQ(bounce->behavior, ui::ScrollBounceBehavior::basedOnSize);
    // Content is drawn in ink unless it says otherwise.
    ui::Node& content = host.find(Query::verbatim("the content"));
    ASSERT_TRUE(content.environment().foregroundStyle.has_value());
    EXPECT_EQ(*content.environment().foregroundStyle, ui::ShapeStyle(Palette::ink()));
}

TEST_F(OnboardingScaffoldTest, PaintsTheScreenBackgroundOnlyWhenAsked) {
    for (bool draws : {true, false}) {
        SCOPED_TRACE(draws);
        ui::HeadlessHost host(AnyView(scaffold(std::nullopt, {}, draws)));
        ui::Node& scroll = host.find(Query::kind("ScrollView"));
        // The check holds both ways: true must paint, and false must leave the background to
        // whatever lies behind.
        EXPECT_EQ(scroll.modifier<ui::BackgroundModifier>() != nullptr, draws);
    }
}

TEST_F(OnboardingScaffoldTest, HeaderShowsEyebrowTitleAndOptionalSubtitle) {
    {
        ui::HeadlessHost host(AnyView(OnboardingQuestionHeader("Where did you hear of us?")));
        // Localised texts are listed by key, verbatim ones as written. The whole list is compared,
        // so an empty subtitle row would show up as a third entry.
        EXPECT_EQ(host.texts(),
                  (std::vector<std::string>{"onb_personalise", "Where did you hear of us?"}));
        ui::Node& title = host.find(Query::verbatim("Where did you hear of us?"));
        const auto* traits = title.modifier<ui::AccessibilityTraitsModifier>();
        ASSERT_NE(traits, nullptr);
        // Long titles wrap instead of being cut.
        const auto* fixed = title.modifier<ui::FixedSizeModifier>();
        ASSERT_NE(fixed, nullptr);
        EXPECT_FALSE(fixed->horizontal);
        EXPECT_TRUE(fixed->vertical);
        EXPECT_EQ(title.modifier<ui::LineLimitModifier>(), nullptr);
    }
    {
        ui::HeadlessHost host(AnyView(OnboardingQuestionHeader("Title", std::string("More"))));
        EXPECT_EQ(host.texts(), (std::vector<std::string>{"onb_personalise", "Title", "More"}));
    }
    // texts() gives the key and not its translation, so the string table is asked separately.
    EXPECT_TRUE(foundation::Bundle::main().strings().lookup("onb_personalise").has_value());
}

// Three rows fading up with growing delays, as the question screens use them.
struct Rows : ui::View<Rows> {
    AnyView body() const {
        std::vector<AnyView> rows;
        // Each row is labelled with its own delay: to_string(0.05) is 0.050000, and its first four
        // characters give 0.05, the text the test looks up.
        for (double delay : {0.05, 0.11, 0.17})
            rows.push_back(ui::Text::verbatim(std::to_string(delay).substr(0, 4))
                               .modifier(FadeUpOnAppear(delay)));
        return ui::VStack(std::move(rows));
    }
};

const ui::Node& faded(const ui::HeadlessHost& host, const char* text) {
    // The opacity and offset sit on the node the modifier made around the text.
    const ui::Node* node = &host.find(Query::verbatim(text));
    while (node && !node->modifier<ui::OpacityModifier>())
        node = node->parent();
    EXPECT_NE(node, nullptr);
    return *node;
}

TEST_F(OnboardingScaffoldTest, ElementsSpringIntoPlaceOneAfterAnother) {
    ui::HeadlessHost host(AnyView(Rows{}));
    const char* texts[] = {"0.05", "0.11", "0.17"};
    const double delays[] = {0.05, 0.11, 0.17};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(texts[i]);
        const ui::Node& node = faded(host, texts[i]);
        // The host holds the end values as soon as the elements have appeared; the motion and its
        // delay are visible only in the attached animation.
        EXPECT_EQ(node.modifier<ui::OpacityModifier>()->value, 1);
        EXPECT_EQ(node.modifier<ui::OffsetModifier>()->y, 0);
        auto animation = host.animationOf(node);
        ASSERT_TRUE(animation.has_value());
        EXPECT_EQ(*animation, FadeUpOnAppear::entryAnimation(delays[i]));
        // Checked apart from entryAnimation(), which would satisfy the line above even if it
        // ignored its argument.
        EXPECT_EQ(animation->delaySeconds, delays[i]);
    }
}

TEST_F(OnboardingScaffoldTest, WithReduceMotionElementsAreInPlaceFromTheFirstFrame) {
    ui::HostOptions options;
    // Must be set before the host is built, since the first evaluation happens in its constructor.
    options.reduceMotion = true;
    // The first evaluation, before any appear action has run.
    struct Probe : ui::View<Probe> {
        AnyView body() const { return ui::Text::verbatim("row").modifier(FadeUpOnAppear(0.3)); }
    };
    ui::HeadlessHost host(AnyView(Probe{}), options);
    const ui::Node& node = faded(host, "row");
    EXPECT_EQ(node.modifier<ui::OpacityModifier>()->value, 1);
    EXPECT_EQ(node.modifier<ui::OffsetModifier>()->y, 0);
}

// A faded element under a pushed screen keeps its state, so coming back to it replays nothing.
struct StackWithFadedRoot : ui::View<StackWithFadedRoot> {
    // The stack's binding and the push button share this one state, so a tap on the button changes
    // the path the stack shows.
    ui::State<std::vector<int>> path{std::vector<int>{}};
    AnyView body() const {
        return ui::NavigationStack(
            path.binding(), ui::VStack({ui::Text::verbatim("row").modifier(FadeUpOnAppear(0.1)),
                                        ui::Button("push", [p = path] { p.set({1}); })})
                                .navigationDestination<int>(
                                    [](const int&) { return ui::Text::verbatim("pushed"); }));
    }
};

TEST_F(OnboardingScaffoldTest, AppearingAgainWithKeptStateDoesNotReplayTheEntry) {
    ui::HeadlessHost host(AnyView(StackWithFadedRoot{}));
    host.tap(Query::key("push"));
    // Makes sure the row was really covered before going back, or the rest would prove nothing.
    ASSERT_TRUE(host.exists(Query::verbatim("pushed")));
    host.goBack();
    ASSERT_TRUE(host.exists(Query::verbatim("row")));
    const ui::Node& node = faded(host, "row");
    EXPECT_EQ(node.modifier<ui::OpacityModifier>()->value, 1);
    EXPECT_EQ(node.modifier<ui::OffsetModifier>()->y, 0);
    // This is the deciding check. Opacity 1 and offset 0 would also be found after a replay, as
    // they're the end values, but then an animation would be attached as in the first entry.
    EXPECT_FALSE(host.animationOf(node).has_value());
}

} // namespace
} // namespace vx
