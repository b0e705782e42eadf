// The onboarding's navigation stack over the flow model's path, with stand-in screens that show
// their name and what the container handed them.
#include "app/design/button_styles.h"
#include "app/design/palette.h"
#include "onboarding/onboarding_flow_view.h"
#include "platform/concurrency/main_executor.h"
#include "tests/app/services/recording_analytics.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx {
namespace {

using ui::AnyView;
using ui::Query;

class NoProperties final : public UserPropertySetter {
public:
    void setStringProperty(const std::string&, const std::string&) override {}
};

class NoHaptics final : public HapticsPlaying {
public:
    void playSelection() override {}
    void playImpact(ui::ImpactFeedbackStyle) override {}
    void playSuccess() override {}
};

class MemoryAnswers final : public OnboardingAnswersStoring {
public:
    std::optional<AcquisitionSource> source() const override { return source_; }
    void setSource(std::optional<AcquisitionSource> s) override { source_ = s; }
    std::optional<std::string> otherSourceText() const override { return other_; }
    void setOtherSourceText(const std::optional<std::string>& t) override { other_ = t; }
    std::optional<UserIntent> intent() const override { return intent_; }
    void setIntent(std::optional<UserIntent> i) override { intent_ = i; }

private:
    std::optional<AcquisitionSource> source_;
    std::optional<std::string> other_;
    std::optional<UserIntent> intent_;
};

// A welcome screen with its own slide counter, so the test can see it start fresh.
struct FakeWelcome : ui::View<FakeWelcome> {
    WelcomeScreenInputs inputs;
    ui::State<std::int64_t> slidesSeen{0};
    AnyView body() const {
        auto slides = slidesSeen.get() == 0 ? inputs.initialSlidesSeen : slidesSeen.get();
        return ui::VStack({
            ui::Text::verbatim("welcome " + std::to_string(slides)),
            ui::Button("next", [s = slidesSeen, slides] { s.set(slides + 1); }),
            ui::Button("get_started", [i = inputs, slides] { i.getStarted(slides); }),
        });
    }
};

struct FakeScreen : ui::View<FakeScreen> {
    std::string name;
    AnyView body() const { return ui::Text::verbatim(name); }
};

class OnboardingFlowViewTest : public ::testing::Test {
protected:
    OnboardingFlowViewTest() {
        auto analytics = std::make_shared<OnboardingAnalytics>(
            logger, std::make_shared<NoProperties>(), [] { return foundation::Date(); },
            [] { return std::string("light"); });
        model = std::make_shared<OnboardingFlowModel>(
            OnboardingFlowModel::Dependencies{analytics, std::make_shared<MemoryAnswers>(),
                                              std::make_shared<NoHaptics>(), [this] { ++marked; }});
    }
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }

    OnboardingScreenBuilders screens() {
        OnboardingScreenBuilders b;
        b.welcome = [](const WelcomeScreenInputs& inputs) {
            return AnyView(FakeWelcome{{}, inputs});
        };
        b.source = [this](const std::shared_ptr<OnboardingFlowModel>& m) {
            EXPECT_EQ(m, model);
            return AnyView(FakeScreen{{}, "source question"});
        };
        b.intent = [this](const std::shared_ptr<OnboardingFlowModel>& m) {
            EXPECT_EQ(m, model);
            return AnyView(FakeScreen{{}, "intent question"});
        };
        b.sales = [this](UserIntent intent, const std::shared_ptr<OnboardingFlowModel>& m) {
            EXPECT_EQ(m, model);
            return AnyView(FakeScreen{{}, "example " + std::string(rawValue(intent))});
        };
        return b;
    }

    int welcomeViews() const {
        int n = 0;
        for (const auto& e : logger->events())
            if (e.name == "onb_screen_view" && e.parameters &&
                e.parameters->at("screen") == AnalyticsValue(std::string("welcome")))
                ++n;
        return n;
    }

    // The shown screen's text, and that it hides the system bar and back button.
    std::string shown(ui::HeadlessHost& host) {
        ui::Node* top = host.topScreen();
        EXPECT_NE(top, nullptr);
        if (!top)
            return {};
        bool barHidden = false;
        for (const auto* m : top->modifiersOf<ui::ToolbarVisibilityModifier>())
            barHidden |=
                m->visibility == ui::Visibility::hidden && m->bar == ui::ToolbarBar::navigationBar;
        EXPECT_TRUE(barHidden) << host.dump();
        EXPECT_FALSE(host.canGoBack());
        auto texts = host.texts();
        return texts.empty() ? std::string() : texts.front();
    }

    std::shared_ptr<testing::RecordingEventLogger> logger =
        std::make_shared<testing::RecordingEventLogger>();
    std::shared_ptr<OnboardingFlowModel> model;
    int marked = 0;
};

TEST_F(OnboardingFlowViewTest, EmptyPathShowsWelcomeAloneAndLogsItsView) {
    ui::HeadlessHost host(AnyView(OnboardingFlowView(model, screens())));
    EXPECT_EQ(shown(host), "welcome 1");
    EXPECT_EQ(welcomeViews(), 1);
}

TEST_F(OnboardingFlowViewTest, RoutesShowTheirScreensInOrderAndPopBack) {
    ui::HeadlessHost host(AnyView(OnboardingFlowView(model, screens())));
    const std::vector<std::pair<OnboardingRoute, std::string>> steps = {
        {OnboardingRoute::source(), "source question"},
        {OnboardingRoute::intent(), "intent question"},
        {OnboardingRoute::sales(UserIntent::objects), "example objects"},
    };
    for (const auto& step : steps) {
        const auto& route = step.first;
        const auto& text = step.second;
        model->path.modify([&route](auto& p) { p.push_back(route); });
        host.update();
        EXPECT_EQ(shown(host), text);
    }
    model->path.modify([](auto& p) { p.pop_back(); });
    host.update();
    EXPECT_EQ(shown(host), "intent question");
}

TEST_F(OnboardingFlowViewTest, SalesScreenIsBuiltForTheRoutesIntent) {
    for (UserIntent intent : allUserIntents) {
        model->path.set(
            {OnboardingRoute::source(), OnboardingRoute::intent(), OnboardingRoute::sales(intent)});
        ui::HeadlessHost host(AnyView(OnboardingFlowView(model, screens())));
        EXPECT_EQ(shown(host), "example " + std::string(rawValue(intent)));
    }
}

TEST_F(OnboardingFlowViewTest, GetStartedPassesSlidesSeenAndPushesTheSourceQuestion) {
    ui::HeadlessHost host(AnyView(OnboardingFlowView(model, screens())));
    host.tap(Query::key("next"));
    host.tap(Query::key("next"));
    EXPECT_EQ(shown(host), "welcome 3");
    host.tap(Query::key("get_started"));
    EXPECT_EQ(model->path.value(), std::vector<OnboardingRoute>{OnboardingRoute::source()});
    EXPECT_EQ(shown(host), "source question");
    bool sawSlides = false;
    for (const auto& e : logger->events())
        if (e.parameters && e.parameters->count("slides_seen"))
            sawSlides = e.parameters->at("slides_seen") == AnalyticsValue(std::int64_t{3});
    EXPECT_TRUE(sawSlides);
}

TEST_F(OnboardingFlowViewTest, ReturningToWelcomeLogsAnotherView) {
    ui::HeadlessHost host(AnyView(OnboardingFlowView(model, screens())));
    model->getStarted(1);
    host.update();
    EXPECT_EQ(shown(host), "source question");
    model->goBack(OnboardingScreen::source);
    host.update();
    EXPECT_EQ(shown(host), "welcome 1");
    EXPECT_EQ(welcomeViews(), 2);
}

TEST_F(OnboardingFlowViewTest, APopMadeByTheSystemIsWrittenBackIntoThePath) {
    model->path.set({OnboardingRoute::source(), OnboardingRoute::intent()});
    ui::HeadlessHost host(AnyView(OnboardingFlowView(model, screens())));
    ASSERT_NE(host.topScreen(), nullptr);
    ASSERT_TRUE(host.topScreen()->dismissAction());
    host.topScreen()->dismissAction()();
    host.update();
    EXPECT_EQ(model->path.value(), std::vector<OnboardingRoute>{OnboardingRoute::source()});
    EXPECT_EQ(shown(host), "source question");
}

TEST_F(OnboardingFlowViewTest, ScreensGetTheOnboardingTintAndCardStyle) {
    model->path.set({OnboardingRoute::source()});
    ui::HeadlessHost host(AnyView(OnboardingFlowView(model, screens())));
    ui::Node& text = host.find(Query::verbatim("source question"));
    ASSERT_TRUE(text.environment().tint.has_value());
    EXPECT_EQ(*text.environment().tint, Palette::accentText());
    ASSERT_NE(text.environment().groupBoxStyle, nullptr);
    EXPECT_NE(dynamic_cast<const VXCardGroupBoxStyle*>(text.environment().groupBoxStyle.get()),
              nullptr);
}

} // namespace
} // namespace vx
