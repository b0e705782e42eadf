// The onboarding's navigation stack over the flow model's path with the real screens, and the
// whole onboarding driven as a person would, from the welcome screen to Continue.
#include "app/design/button_styles.h"
#include "app/design/palette.h"
#include "onboarding/intent_question_view.h"
#include "onboarding/onboarding_clock.h"
#include "onboarding/onboarding_flow_view.h"
#include "onboarding/sales_view.h"
#include "onboarding/source_question_view.h"
#include "onboarding/welcome_view.h"
#include "platform/concurrency/main_executor.h"
#include "tests/onboarding/onboarding_fixtures.h"
#include "tests/support/manual_clock.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx {
namespace {

using ::testing::ElementsAre;
using ui::AnyView;
using ui::Query;
using namespace std::chrono_literals;

// Hosts the real flow view without a window. The model reads the time from `now`, the screens get
// `clock` through the environment, and the journal collects what the model logs. A test may set
// the model's path before show() to begin deeper in the stack.
class OnboardingFlowViewTest : public ::testing::Test {
protected:
    // The lambda reads `now` through `this` at each call, so a step made by wait() reaches the
    // model without rebuilding it.
    OnboardingFlowViewTest() {
        model = testing::makeJournaledModel(journal, [this] { return now; });
    }
    // The host goes first, so the views are torn down while model, clock and journal still exist.
    // The executor is shared by the whole process, and work left in its queue would otherwise run
    // inside a later test.
    void TearDown() override {
        host.reset();
        concurrency::MainExecutor::shared().drain();
    }

    void show() {
        // The new host is built before the assignment destroys the old one, so a second show()
        // briefly has two hosts over the same model. The clock goes in as a pointer and must
        // outlive the host.
        host = std::make_unique<ui::HeadlessHost>(
            AnyView(OnboardingFlowView(model)).environmentValue<OnboardingClock>(&clock));
        host->drain();
    }
    // Time passing for the screens and for the analytics alike.
    void wait(double seconds) {
        // The date moves before the clock, so anything the advance wakes already logs with the new
        // time.
        now = now.addingTimeInterval(seconds);
        clock.advance(std::chrono::duration_cast<concurrency::Clock::Duration>(
            std::chrono::duration<double>(seconds)));
        host->drain();
    }

    int welcomeViews() const {
        int n = 0;
        for (const auto& e : journal.events("onb_screen_view"))
            if (e.parameters.at("screen") == AnalyticsValue(std::string("welcome")))
                ++n;
        return n;
    }

    // The shown screen's type, and that it hides the system bar and back button.
    template <typename Screen>
    bool shows() {
        ui::Node* top = host->topScreen();
        EXPECT_NE(top, nullptr);
        if (!top)
            return false;
        bool barHidden = false;
        for (const auto* m : top->modifiersOf<ui::ToolbarVisibilityModifier>())
            barHidden |=
                m->visibility == ui::Visibility::hidden && m->bar == ui::ToolbarBar::navigationBar;
        EXPECT_TRUE(barHidden) << host->dump();
        EXPECT_FALSE(host->canGoBack());
        // The screen may sit below the top node or be the top node itself, so both are tried.
        return !host->findAll(Query::type<Screen>(), *top).empty() ||
               Query::type<Screen>().matches(*top);
    }

    testing::OnboardingJournal journal;
    foundation::Date now = foundation::Date::sinceReferenceDate(800'000'000);
    concurrency::ManualClock clock;
    std::shared_ptr<OnboardingFlowModel> model;
    std::unique_ptr<ui::HeadlessHost> host;
};

TEST_F(OnboardingFlowViewTest, EmptyPathShowsWelcomeAloneAndLogsItsView) {
    show();
    EXPECT_TRUE(shows<WelcomeView>());
    EXPECT_FALSE(host->exists(Query::label("back")));
    EXPECT_EQ(welcomeViews(), 1);
}

TEST_F(OnboardingFlowViewTest, RoutesShowTheirScreensInOrderAndPopBack) {
    show();
    model->path.modify([](auto& p) { p.push_back(OnboardingRoute::source()); });
    host->update();
    EXPECT_TRUE(shows<SourceView>());
    model->path.modify([](auto& p) { p.push_back(OnboardingRoute::intent()); });
    host->update();
    EXPECT_TRUE(shows<IntentView>());
    model->path.modify([](auto& p) { p.push_back(OnboardingRoute::sales(UserIntent::objects)); });
    host->update();
    EXPECT_TRUE(shows<SalesView>());
    EXPECT_TRUE(host->exists(Query::key("onb_sales_objects_title")));
    model->path.modify([](auto& p) { p.pop_back(); });
    host->update();
    EXPECT_TRUE(shows<IntentView>());
}

TEST_F(OnboardingFlowViewTest, SalesScreenIsBuiltForTheRoutesIntent) {
    for (UserIntent intent : allUserIntents) {
        // Set before show(), so the stack starts with three routes at once instead of being pushed
        // one by one. The model is kept over the loop, while each pass gets a new host.
        model->path.set(
            {OnboardingRoute::source(), OnboardingRoute::intent(), OnboardingRoute::sales(intent)});
        show();
        EXPECT_TRUE(shows<SalesView>());
        EXPECT_TRUE(host->exists(Query::key(SalesContent::make(intent).titleKey)));
    }
}

TEST_F(OnboardingFlowViewTest, ReturningToWelcomeLogsAnotherViewAndKeepsTheSlideCount) {
    show();
    // Two slide durations pass, so slides one, two and three have been seen when the screen is
    // covered.
    wait(3.6);
    wait(3.6);
    // Called straight on the model with 1, not with the count the view holds. The 3 expected at
    // the end must therefore come from the view's own state, kept while it was covered.
    model->getStarted(1);
    host->update();
    EXPECT_TRUE(shows<SourceView>());
    // The slideshow stops while it is covered.
    wait(20);
    host->tap(Query::label("back"));
    host->drain();
    EXPECT_TRUE(shows<WelcomeView>());
    EXPECT_EQ(welcomeViews(), 2);
    host->tap(Query::key("onb_get_started"));
    EXPECT_EQ(journal.events("onb_welcome_get_started").back().parameters.at("slides_seen"),
              AnalyticsValue(std::int64_t{3}));
}

TEST_F(OnboardingFlowViewTest, APopMadeByTheSystemIsWrittenBackIntoThePath) {
    model->path.set({OnboardingRoute::source(), OnboardingRoute::intent()});
    show();
    ASSERT_NE(host->topScreen(), nullptr);
    ASSERT_TRUE(host->topScreen()->dismissAction());
    // Runs the dismissal on the view side, without touching the model. The path can only shrink
    // from two routes to one if the stack writes through its binding.
    host->topScreen()->dismissAction()();
    host->update();
    EXPECT_EQ(model->path.value(), std::vector<OnboardingRoute>{OnboardingRoute::source()});
    EXPECT_TRUE(shows<SourceView>());
}

TEST_F(OnboardingFlowViewTest, ScreensGetTheOnboardingTintAndCardStyle) {
    model->path.set({OnboardingRoute::source()});
    show();
    // A text deep inside the source screen is read, so the tint and the style must have been
    // inherited through the stack and its destination.
    ui::Node& text = host->find(Query::key("onb_source_social"));
    ASSERT_TRUE(text.environment().tint.has_value());
    EXPECT_EQ(*text.environment().tint, Palette::accentText());
    ASSERT_NE(text.environment().groupBoxStyle, nullptr);
    EXPECT_NE(dynamic_cast<const VXCardGroupBoxStyle*>(text.environment().groupBoxStyle.get()),
              nullptr);
}

// The waits form one timeline: 3.6 s on welcome, 2 on the source question, 1.5 on the intent
// question, then 3 before the sheet, 2 inside it and 1 after it on the example screen. The times
// checked at the end are sums of these.
TEST_F(OnboardingFlowViewTest, TheWholeOnboardingFromWelcomeToContinue) {
    show();
    EXPECT_TRUE(shows<WelcomeView>());
    wait(WelcomeHeroSlideshow::slideDuration); // a second slide is seen
    host->tap(Query::key("onb_get_started"));
    host->drain();

    ASSERT_TRUE(shows<SourceView>());
    wait(2);
    host->tap(Query::key("onb_source_other"));
    // The spaces and the line break around the answer are there to be trimmed: the event and the
    // property below both hold just `A podcast`.
    host->type(host->find(Query::kind("TextField")), "  A podcast\n");
    host->tap(Query::key("continue"));
    host->drain();

    ASSERT_TRUE(shows<IntentView>());
    wait(1.5);
    // The objects card is the last one, and the button is looked for inside it so that another
    // card's button can't be tapped.
    ui::Node& objectsCard = *host->findAll(Query::type<IntentCard>()).back();
    host->tap(*host->findAll(Query::kind("Button"), objectsCard).front());
    host->drain();

    ASSERT_TRUE(shows<SalesView>());
    wait(3); // the sweep
    const ui::Node& wipe = host->find(Query::where(
        [](const ui::Node& n) { return n.modifier<ui::DragGestureModifier>() != nullptr; },
        "drag gesture"));
    // The wipe is 390 - 48 = 342 points wide, so ending at x = 171 reveals 171 / 342, the 50
    // percent checked below.
    host->drag(wipe, {100, 40}, {171, 40}, 2);
    host->tap(Query::key("onb_more_reasons_link"));
    wait(2);
    host->tap(Query::key("onb_got_it"));
    host->drain();
    wait(1);
    host->tap(Query::key("continue"));
    host->drain();

    // ElementsAre needs the exact length and order, so a doubled event, a missing haptic or a
    // property set too late fails here.
    EXPECT_THAT(journal.summary(),
                ElementsAre(
                    // Made by the composition root, before the cover shows.
                    "property onboarding_version",
                    // Welcome.
                    "event onb_screen_view", "impact medium", "event onb_welcome_get_started",
                    "event onb_screen_complete",
                    // Source.
                    "event onb_screen_view", "selection", "impact light",
                    "event onb_source_option_selected", "event onb_source_other_focused",
                    "event onb_source_submitted", "property acquisition_source",
                    "property acquisition_source_other", "event onb_screen_complete",
                    // Intent.
                    "event onb_screen_view", "impact medium", "event onb_intent_selected",
                    "property user_intent", "event onb_screen_complete",
                    // Example and its sheet.
                    "event onb_screen_view", "event onb_before_after_dragged", "impact light",
                    "event onb_more_reasons_opened", "event onb_screen_view",
                    "event onb_more_reasons_closed", "event onb_screen_complete", "impact medium",
                    "event onb_sales_continue", "event onb_screen_complete",
                    // The introduction marked seen.
                    "mark"));
    EXPECT_THAT(journal.properties(),
                ElementsAre("onboarding_version=v3", "acquisition_source=other",
                            "acquisition_source_other=A podcast", "user_intent=objects"));

    // The screens in order, numbered and timed from the run's start.
    std::vector<std::string> screens;
    std::vector<AnalyticsValue> indexes, sinceStart;
    // The sheet counts as a fifth screen view, while closing it doesn't log the example screen
    // again.
    for (const auto& e : journal.events("onb_screen_view")) {
        screens.push_back(std::get<std::string>(e.parameters.at("screen")));
        indexes.push_back(e.parameters.at("screen_view_index"));
        sinceStart.push_back(e.parameters.at("seconds_since_start"));
    }
    EXPECT_THAT(screens, ElementsAre("welcome", "source", "intent", "sales", "more_reasons"));
    EXPECT_THAT(indexes,
                ElementsAre(AnalyticsValue(std::int64_t{1}), AnalyticsValue(std::int64_t{2}),
                            AnalyticsValue(std::int64_t{3}), AnalyticsValue(std::int64_t{4}),
                            AnalyticsValue(std::int64_t{5})));
    // 3.6, then 3.6 + 2 = 5.6, + 1.5 = 7.1 and + 3 = 10.1, the moment the sheet opens.
    EXPECT_THAT(sinceStart,
                ElementsAre(AnalyticsValue(0.0), AnalyticsValue(3.6), AnalyticsValue(5.6),
                            AnalyticsValue(7.1), AnalyticsValue(10.1)));
    // Reads the first event of that name, enough here because each one asked for occurs once in
    // the run.
    const auto at = [&](const char* event, const char* key) {
        return journal.events(event).front().parameters.at(key);
    };
    EXPECT_EQ(at("onb_welcome_get_started", "slides_seen"), AnalyticsValue(std::int64_t{2}));
    EXPECT_EQ(at("onb_source_submitted", "other_text"), AnalyticsValue(std::string("A podcast")));
    EXPECT_EQ(at("onb_source_submitted", "duration_s"), AnalyticsValue(2.0));
    EXPECT_EQ(at("onb_intent_selected", "intent"), AnalyticsValue(std::string("objects")));
    EXPECT_EQ(at("onb_before_after_dragged", "max_reveal_pct"), AnalyticsValue(std::int64_t{50}));
    EXPECT_EQ(at("onb_more_reasons_closed", "method"), AnalyticsValue(std::string("got_it")));
    EXPECT_EQ(at("onb_more_reasons_closed", "open_duration_s"), AnalyticsValue(2.0));
    EXPECT_EQ(at("onb_sales_continue", "opened_more_reasons"), AnalyticsValue(true));
    // 3 + 2 + 1 s: the time in the sheet counts towards the example screen.
    EXPECT_EQ(at("onb_sales_continue", "duration_s"), AnalyticsValue(6.0));
    // Every event carries the stamp.
    for (const auto& e : journal.entries)
        if (e.kind == "event") {
            EXPECT_EQ(e.parameters.at("flow_version"), AnalyticsValue(std::string("v3")));
            EXPECT_EQ(e.parameters.at("appearance"), AnalyticsValue(std::string("light")));
        }
    // The path stays as it was; the main view closes the cover.
    EXPECT_EQ(model->path.value().back(), OnboardingRoute::sales(UserIntent::objects));
}

} // namespace
} // namespace vx
