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

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <chrono>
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

class OnboardingFlowViewTest : public ::testing::Test {
protected:
    OnboardingFlowViewTest() {
        model = testing::makeJournaledModel(journal, [this] { return now; });
    }
    void TearDown() override {
        host.reset();
        concurrency::MainExecutor::shared().drain();
    }

    void show() {
        host = std::make_unique<ui::HeadlessHost>(
            AnyView(OnboardingFlowView(model)).environmentValue<OnboardingClock>(&clock));
        host->drain();
    }
    // Time passing for the screens and for the analytics alike.
    void wait(double seconds) {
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
        model->path.set(
            {OnboardingRoute::source(), OnboardingRoute::intent(), OnboardingRoute::sales(intent)});
        show();
        EXPECT_TRUE(shows<SalesView>());
        EXPECT_TRUE(host->exists(Query::key(SalesContent::make(intent).titleKey)));
    }
}

TEST_F(OnboardingFlowViewTest, ReturningToWelcomeLogsAnotherViewAndKeepsTheSlideCount) {
    show();
    wait(3.6);
    wait(3.6);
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
    host->topScreen()->dismissAction()();
    host->update();
    EXPECT_EQ(model->path.value(), std::vector<OnboardingRoute>{OnboardingRoute::source()});
    EXPECT_TRUE(shows<SourceView>());
}

TEST_F(OnboardingFlowViewTest, ScreensGetTheOnboardingTintAndCardStyle) {
    model->path.set({OnboardingRoute::source()});
    show();
    ui::Node& text = host->find(Query::key("onb_source_social"));
    ASSERT_TRUE(text.environment().tint.has_value());
    EXPECT_EQ(*text.environment().tint, Palette::accentText());
    ASSERT_NE(text.environment().groupBoxStyle, nullptr);
    EXPECT_NE(dynamic_cast<const VXCardGroupBoxStyle*>(text.environment().groupBoxStyle.get()),
              nullptr);
}

} // namespace
} // namespace vx
