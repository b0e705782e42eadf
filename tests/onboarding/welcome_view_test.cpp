// The welcome screen on a manual clock: the slideshow's timing, each slide's wipe, the dots, the
// count of slides seen handed on by Get started, Reduce Motion and the rating line.
#include "onboarding/onboarding_clock.h"
#include "onboarding/onboarding_scaffold.h"
#include "onboarding/welcome_view.h"
#include "platform/concurrency/main_executor.h"
#include "tests/support/manual_clock.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vx {
namespace {

using ::testing::ElementsAre;
using ui::Query;

// Reads the properties a view was built with by casting the node's implementation to the composite
// of exactly V. Callers find the node by that same type, so the cast matches. The reference points
// into the node's view and is meant to be read at once, before the clock moves on.
template <typename V>
const V& valueOf(const ui::Node& node) {
    auto* impl = dynamic_cast<const ui::detail::CompositeImpl<V>*>(node.view().impl().get());
    EXPECT_NE(impl, nullptr);
    return impl->value;
}

class WelcomeViewTest : public ::testing::Test {
protected:
    // The host goes first, then the queue is drained: leftover work runs with the screen gone but
    // with the clock and the recorded values, which the callbacks and the environment point to,
    // still alive.
    void TearDown() override {
        host.reset();
        concurrency::MainExecutor::shared().drain();
    }
    // May be called again within a test. That gives a new view starting at its first slide, while
    // the clock keeps its time and the recorded callbacks keep adding up.
    void show(bool reduceMotion = false) {
        ui::HostOptions options;
        options.reduceMotion = reduceMotion;
        host = std::make_unique<ui::HeadlessHost>(
            ui::AnyView(WelcomeView([this] { ++appearances; },
                                    [this](std::int64_t seen) { handedOn.push_back(seen); }))
                .environmentValue<OnboardingClock>(&clock),
            options);
        host->drain();
    }
    // Moving the clock only makes waits due; the drain then runs what they release, so a test can
    // assert straight after this call.
    void wait(double seconds) {
        clock.advance(std::chrono::duration_cast<concurrency::Clock::Duration>(
            std::chrono::duration<double>(seconds)));
        host->drain();
    }
    // Goes one slide at a time with a drain in between, so the slideshow can begin its next wait
    // before the clock moves again.
    void advances(int n) {
        for (int i = 0; i < n; ++i)
            wait(WelcomeHeroSlideshow::slideDuration);
    }

    const WelcomeHeroSlideshow::Slide& slide() const {
        return valueOf<WelcomeSlideView>(host->find(Query::type<WelcomeSlideView>())).slide;
    }
    std::size_t dot() const {
        return valueOf<WelcomeSlideDots>(host->find(Query::type<WelcomeSlideDots>())).current;
    }
    // The wipe line of the slide shown.
    const ui::Node& line() const {
        const ui::Node& slideView = host->find(Query::type<WelcomeSlideView>());
        return host->find(Query::where(
                              [](const ui::Node& n) {
                                  // The line is recognised by its shadow radius of 8, searched for
                                  // within the current slide only. If the view's radius changes,
                                  // this has to change with it.
                                  auto* s = n.modifier<ui::ShadowModifier>();
                                  return s && s->radius == 8;
                              },
                              "wipe line"),
                          slideView);
    }
    double lineOpacity() const { return line().modifier<ui::OpacityModifier>()->value; }
    // Recovers the revealed share from the line's offset, which runs from -1.5 to width - 1.5.
    // With a width of 300, x = -1.5 gives 0 and x = 298.5 gives 1.
    double reveal() const {
        const double width =
            valueOf<WelcomeSlideView>(host->find(Query::type<WelcomeSlideView>())).size.width;
        return (line().modifier<ui::OffsetModifier>()->x + 1.5) / width;
    }

    concurrency::ManualClock clock;
    int appearances = 0;
    std::vector<std::int64_t> handedOn;
    std::unique_ptr<ui::HeadlessHost> host;
};

TEST_F(WelcomeViewTest, TheSlideTableHasFourPairsInOrder) {
    std::vector<std::string> names;
    for (const auto& s : WelcomeHeroSlideshow::slides()) {
        names.push_back(s.before + "/" + s.after);
        EXPECT_EQ(s.alignment, ui::Alignment::center());
    }
    EXPECT_THAT(names, ElementsAre("example_7_before/example_7_after",
                                   "example_6_before/example_6_after_variant",
                                   "example1before/example1after",
                                   "example_hols_before/example_hols_after"));
    // Equal addresses show that the table is one lasting object, not a copy made for each call.
    EXPECT_EQ(&WelcomeHeroSlideshow::slides(), &WelcomeHeroSlideshow::slides());
}

TEST_F(WelcomeViewTest, EachSlideWipesAfterItsDelayBehindTheLine) {
    show();
    EXPECT_EQ(appearances, 1);
    EXPECT_EQ(dot(), 0u);
    EXPECT_EQ(slide().before, "example_7_before");
    // The before photo alone, no line.
    EXPECT_DOUBLE_EQ(reveal(), 0);
    EXPECT_DOUBLE_EQ(lineOpacity(), 0);

    // The wipe is due 0.35 s after the slide appears; this stops a hundredth short of it.
    wait(0.34);
    EXPECT_DOUBLE_EQ(lineOpacity(), 0);
    wait(0.01);
    // The line fades in and the sweep starts at the same moment.
    EXPECT_DOUBLE_EQ(lineOpacity(), 1);
    // The tree holds the target of an animated change, so the reveal reads 1 as soon as the sweep
    // begins. How long the sweep takes is checked through the recorded animation.
    EXPECT_DOUBLE_EQ(reveal(), 1);
    ASSERT_TRUE(line().lastChange().has_value());
    EXPECT_EQ(line().lastChange()->animation, ui::Animation::easeInOut(1.4));

    // Reaches 1.74 s. The sweep ends at 0.35 + 1.4 = 1.75 s, and only then may the line fade out.
    wait(1.39);
    EXPECT_DOUBLE_EQ(lineOpacity(), 1);
    wait(0.01);
    EXPECT_DOUBLE_EQ(lineOpacity(), 0);
    EXPECT_EQ(line().lastChange()->animation, ui::Animation::easeIn(0.25));
    // Still the first slide until 3.6 s.
    wait(1.84);
    // The waits add up to 0.34 + 0.01 + 1.39 + 0.01 + 1.84 = 3.59 s, just short of the change.
    EXPECT_EQ(slide().before, "example_7_before");
}

TEST_F(WelcomeViewTest, AdvancesEveryThreeSecondsSixCyclingAndCounting) {
    show();
    wait(3.59);
    EXPECT_EQ(slide().before, "example_7_before");
    wait(0.01);
    EXPECT_EQ(slide().before, "example_6_before");
    EXPECT_EQ(slide().after, "example_6_after_variant");
    EXPECT_EQ(dot(), 1u);
    // A new slide starts over with its own wipe.
    EXPECT_DOUBLE_EQ(reveal(), 0);
    // The delay counts from the new slide's own start, so its wipe begins at 3.6 + 0.35 = 3.95 s.
    wait(0.35);
    EXPECT_DOUBLE_EQ(reveal(), 1);

    // After five advances: the second slide again, six seen.
    show();
    // The new view counts from 1 again, so five advances make 1 + 5 = 6 slides seen. With four
    // slides in the table, index 5 wraps to 5 - 4 = 1, the second slide and dot.
    advances(5);
    EXPECT_EQ(slide().before, "example_6_before");
    EXPECT_EQ(dot(), 1u);
    host->tap(Query::key("onb_get_started"));
    EXPECT_THAT(handedOn, ElementsAre(6));
}

TEST_F(WelcomeViewTest, GetStartedHandsOnTheSlidesSeenRepeatsIncluded) {
    show();
    host->tap(Query::key("onb_get_started"));
    // The slideshow goes on after a tap. Nine advances bring the count from 1 to 10, well past the
    // four different slides.
    advances(9);
    host->tap(Query::key("onb_get_started"));
    EXPECT_THAT(handedOn, ElementsAre(1, 10));
}

TEST_F(WelcomeViewTest, ReduceMotionShowsTheAfterPhotosAtOnceButStillAdvances) {
    show(true);
    EXPECT_DOUBLE_EQ(reveal(), 1);
    EXPECT_DOUBLE_EQ(lineOpacity(), 0);
    // At 2 s a normal wipe would be over, so the line has had every chance to show; the next wait
    // completes 3.6 s.
    wait(2);
    EXPECT_DOUBLE_EQ(lineOpacity(), 0);
    wait(1.6);
    EXPECT_EQ(slide().before, "example_6_before");
    EXPECT_DOUBLE_EQ(reveal(), 1);
    EXPECT_DOUBLE_EQ(lineOpacity(), 0);
    // The dots still animate their change.
    ui::Node& dots = host->find(Query::type<WelcomeSlideDots>());
    EXPECT_EQ(dot(), 1u);
    // The animation is attached to the first child of the dots view, not to the view's own node.
    const ui::Node* stack = dots.children().front();
    ASSERT_NE(stack->modifier<ui::AnimationModifier>(), nullptr);
    EXPECT_EQ(stack->modifier<ui::AnimationModifier>()->animation, ui::Animation::easeInOut(0.3));
}

TEST_F(WelcomeViewTest, TheHeroIsOneElementAndTheRatingReadsAsOne) {
    show();
    std::vector<std::string> labels;
    for (const auto& element : host->accessibilityElements())
        labels.push_back(element.label);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), "onb_before_after_accessibility");
    EXPECT_TRUE(host->exists(Query::key("onb_welcome_rating_format")));
    EXPECT_TRUE(host->exists(Query::key("onb_welcome_subtitle")));
    EXPECT_TRUE(host->exists(Query::systemImage("arrow.right")));
    // The four rising elements, in turn.
    std::vector<double> delays;
    // FadeUpOnAppear is a view modifier, so valueOf doesn't fit and the delay is read through the
    // modifier's own implementation type. The delays start at 0.1 s and grow by 0.08 s.
    for (ui::Node* n : host->findAll(Query::type<FadeUpOnAppear>()))
        delays.push_back(dynamic_cast<const ui::detail::CompositeModifierImpl<FadeUpOnAppear>*>(
                             n->view().impl().get())
                             ->modifier.delay);
    EXPECT_THAT(delays, ElementsAre(0.1, 0.18, 0.26, 0.34));
}

TEST_F(WelcomeViewTest, TheRatingIsWrittenInTheUsersLocale) {
    // The locale is passed in, so the result doesn't depend on the machine's settings. Both
    // locales show the same two numbers, with the point and the comma trading places.
    EXPECT_EQ(WelcomeView::ratingTexts(foundation::Locale("en_US")),
              std::make_pair(std::string("4.7"), std::string("2,500,000+")));
    const auto german = WelcomeView::ratingTexts(foundation::Locale("de_DE"));
    EXPECT_EQ(german.first, "4,7");
    EXPECT_EQ(german.second, "2.500.000+");
}

} // namespace
} // namespace vx
