// The example screen over a real flow model: the content of each intent, its screen view, the
// more-reasons sheet and how it was closed, the wipe's reports, and Continue ending the onboarding.
#include "app/design/design_views.h"
#include "onboarding/before_after_wipe_view.h"
#include "onboarding/onboarding_clock.h"
#include "onboarding/onboarding_scaffold.h"
#include "onboarding/sales_view.h"
#include "platform/concurrency/main_executor.h"
#include "tests/onboarding/onboarding_fixtures.h"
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
using namespace std::chrono_literals;

AnalyticsValue text(const std::string& value) {
    return value;
}

// Hosts the example screen alone over a real model, without the navigation stack. Changes to the
// path are therefore read from the model and don't replace the screen. Members are destroyed in
// reverse order, so the host and model go before the clock, date and journal they use.
class SalesViewTest : public ::testing::Test {
protected:
    SalesViewTest() {
        model = testing::makeJournaledModel(journal, [this] { return now; });
        // The recorder is shared by the whole process, so patterns left by an earlier test would
        // otherwise count in this one.
        ui::HapticsRecorder::shared().clear();
    }
    void TearDown() override {
        host.reset();
        concurrency::MainExecutor::shared().drain();
    }

    void show(UserIntent intent) {
        // The path is what the person would have walked through to get here, so Back has a route
        // to remove.
        model->path.set(
            {OnboardingRoute::source(), OnboardingRoute::intent(), OnboardingRoute::sales(intent)});
        // Cleared after the path is set and before the screen appears, so the journal begins with
        // the screen's own view event. This also wipes what an earlier show() logged.
        journal.entries.clear();
        host = std::make_unique<ui::HeadlessHost>(
            ui::AnyView(SalesView(intent, model)).environmentValue<OnboardingClock>(&clock));
        host->drain();
    }
    void wait(double seconds) {
        // Both time sources must move by the same amount: the events' durations follow `now`, the
        // screen's sweep follows `clock`.
        now = now.addingTimeInterval(seconds);
        clock.advance(std::chrono::duration_cast<concurrency::Clock::Duration>(
            std::chrono::duration<double>(seconds)));
        host->drain();
    }
    const ui::Node& dragArea() const {
        return host->find(Query::where(
            [](const ui::Node& n) { return n.modifier<ui::DragGestureModifier>() != nullptr; },
            "drag gesture"));
    }
    std::vector<std::string> closeMethods() const {
        std::vector<std::string> methods;
        for (const auto& e : journal.events("onb_more_reasons_closed"))
            methods.push_back(std::get<std::string>(e.parameters.at("method")));
        return methods;
    }

    testing::OnboardingJournal journal;
    foundation::Date now = foundation::Date::sinceReferenceDate(800'000'000);
    concurrency::ManualClock clock;
    std::shared_ptr<OnboardingFlowModel> model;
    std::unique_ptr<ui::HeadlessHost> host;
};

TEST_F(SalesViewTest, EachIntentShowsItsOwnContent) {
    const struct {
        UserIntent intent;
        const char* eyebrow;
        const char* title;
        const char* before;
        const char* after;
        ui::UnitPoint focus;
        std::vector<SalesContent::Point> points;
    } cases[] = {
        {UserIntent::knownPeople,
         "onb_sales_known_eyebrow",
         "onb_sales_known_title",
         "example2before",
         "example2after",
         {0.5, 0.5},
         {{"wand.and.stars", "onb_sales_known_point_1"},
          {"arrow.up.and.down.and.arrow.left.and.right", "onb_sales_known_point_2"},
          {"sparkles", "onb_sales_natural"}}},
        {UserIntent::unknownPeople,
         "onb_sales_background_eyebrow",
         "onb_sales_background_title",
         "example1before",
         "example1after",
         {0.62, 0.5},
         {{"hand.tap", "onb_sales_background_point_1"},
          {"eraser", "onb_sales_background_point_2"},
          {"photo", "onb_sales_background_point_3"}}},
        {UserIntent::objects,
         "onb_sales_objects_eyebrow",
         "onb_sales_objects_title",
         "example_hols_before",
         "example_hols_after",
         {0.5, 0.5},
         {{"pencil.tip", "onb_sales_objects_point_1"},
          {"arrow.up.and.down.and.arrow.left.and.right", "onb_sales_objects_point_2"},
          {"sparkles", "onb_sales_natural"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.intent)));
        // The whole content is compared at once, with the focus point: 0.62 across for
        // unknownPeople, the centre for the other two.
        EXPECT_EQ(SalesContent::make(c.intent),
                  (SalesContent{c.eyebrow, c.title, c.before, c.after, c.focus, c.points}));
        show(c.intent);
        ui::Node& eyebrow = host->find(Query::key(c.eyebrow));
        EXPECT_EQ(eyebrow.environment().textCase, ui::TextCase::uppercase);
        ui::Node& title = host->find(Query::key(c.title));
        ASSERT_NE(title.modifier<ui::AccessibilityTraitsModifier>(), nullptr);
        EXPECT_TRUE(title.modifier<ui::AccessibilityTraitsModifier>()->added.contains(
            ui::AccessibilityTraits::isHeader()));

        ui::Node& wipe = host->find(Query::type<AutoWipeBeforeAfterView>());
        const auto* shown = wipe.view().impl().get();
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(wipe.parent(), nullptr);
        // The wipe runs the full width at 272 points.
        const ui::FrameModifier* frame = nullptr;
        // The frame may sit on the wipe's node or on one that wraps it, so the search climbs and
        // takes the nearest.
        for (const ui::Node* n = &wipe; n && !frame; n = n->parent())
            frame = n->modifier<ui::FrameModifier>();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->bounds.height, SalesView::wipeHeight);
        EXPECT_EQ(frame->bounds.maxWidth, ui::infinity);

        // The three points, in order, each on its tile.
        std::vector<SalesContent::Point> points;
        for (ui::Node* tile : host->findAll(Query::type<VXIconTile>())) {
            // The icon's name isn't in the node itself; the view value kept by its implementation
            // has to be reached through a cast.
            const auto* view = dynamic_cast<const ui::detail::CompositeImpl<VXIconTile>*>(
                tile->view().impl().get());
            ASSERT_NE(view, nullptr);
            // Only the image is read from the tile, so the text stays empty here and is looked up
            // by its key below.
            points.push_back({view->value.systemName, ""});
        }
        ASSERT_EQ(points.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(points[i].systemImage, c.points[i].systemImage);
            EXPECT_TRUE(host->exists(Query::key(c.points[i].textKey)));
        }
        // The scaffold's bar is full and Continue is there.
        EXPECT_TRUE(host->exists(Query::type<OnboardingScaffold>()));
        ASSERT_TRUE(host->exists(Query::type<VXProgressBar>()));
        // Continue can be tapped straight away, with the sweep not yet waited for and the sheet
        // not opened.
        EXPECT_TRUE(host->canTap(Query::key("continue")));
    }
}

TEST_F(SalesViewTest, PointsRiseInTurn) {
    show(UserIntent::objects);
    std::vector<double> delays;
    for (ui::Node* n : host->findAll(Query::type<FadeUpOnAppear>()))
        delays.push_back(dynamic_cast<const ui::detail::CompositeModifierImpl<FadeUpOnAppear>*>(
                             n->view().impl().get())
                             ->modifier.delay);
    ASSERT_EQ(delays.size(), 3u);
    // Each point starts 0.08 s after the one before: 0.1, 0.18, 0.26. EXPECT_DOUBLE_EQ allows for
    // the last-digit rounding of such sums.
    EXPECT_DOUBLE_EQ(delays[0], 0.1);
    EXPECT_DOUBLE_EQ(delays[1], 0.18);
    EXPECT_DOUBLE_EQ(delays[2], 0.26);
}

TEST_F(SalesViewTest, AppearingLogsTheScreenViewWithTheIntentAndClearsTheSheetFlag) {
    // Set by hand so that the false found afterwards shows that appearing cleared it, not that it
    // was still unset.
    model->openedMoreReasons = true;
    show(UserIntent::unknownPeople);
    EXPECT_FALSE(model->openedMoreReasons);
    auto views = journal.events("onb_screen_view");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].parameters.at("screen"), text("sales"));
    // The analytics name differs from the enumerator: unknownPeople is reported as `background`,
    // just as knownPeople is reported as `known`.
    EXPECT_EQ(views[0].parameters.at("intent"), text("background"));
}

TEST_F(SalesViewTest, TheSheetReportsHowItWasClosedEachTime) {
    show(UserIntent::objects);
    host->tap(Query::key("onb_more_reasons_link"));
    ASSERT_NE(host->sheet(), nullptr);
    EXPECT_TRUE(model->openedMoreReasons);
    // The seven reasons, in order, under their heading.
    std::vector<std::string> titles;
    for (const auto& reason : MoreReasonsSheet::allReasons())
        titles.push_back(reason.titleKey);
    EXPECT_THAT(titles, ElementsAre("onb_reason_results_title", "onb_reason_privacy_title",
                                    "onb_reason_tap_title", "onb_reason_move_title",
                                    "onb_reason_save_title", "onb_reason_objects_title",
                                    "onb_reason_quality_title"));
    for (const auto& reason : MoreReasonsSheet::allReasons()) {
        EXPECT_TRUE(host->exists(Query::key(reason.titleKey)));
        EXPECT_TRUE(host->exists(Query::key(reason.bodyKey)));
        EXPECT_TRUE(host->exists(Query::systemImage(reason.systemImage)));
    }
    EXPECT_TRUE(host->exists(Query::key("onb_reasons_title")));

    host->tap(Query::label("close"));
    host->drain();
    EXPECT_EQ(host->sheet(), nullptr);

    // Opened again and pulled down: the link reset the method.
    host->tap(Query::key("onb_more_reasons_link"));
    // A swipe has no button to name its method, so `swipe` is what remains after the reset.
    // Without the reset this round would report close_button from the one before.
    host->swipeDownSheet();
    host->drain();

    host->tap(Query::key("onb_more_reasons_link"));
    host->tap(Query::key("onb_got_it"));
    host->drain();
    EXPECT_THAT(closeMethods(), ElementsAre("close_button", "swipe", "got_it"));
    // Each round adds the same four entries: the opening belongs to the example screen, the other
    // three to the sheet. The example screen's own view stays a single one, as it's covered and
    // not left.
    EXPECT_THAT(journal.eventsWithScreens(),
                ElementsAre("onb_screen_view sales", "onb_more_reasons_opened sales",
                            "onb_screen_view more_reasons", "onb_more_reasons_closed more_reasons",
                            "onb_screen_complete more_reasons", "onb_more_reasons_opened sales",
                            "onb_screen_view more_reasons", "onb_more_reasons_closed more_reasons",
                            "onb_screen_complete more_reasons", "onb_more_reasons_opened sales",
                            "onb_screen_view more_reasons", "onb_more_reasons_closed more_reasons",
                            "onb_screen_complete more_reasons"));
}

TEST_F(SalesViewTest, TheSheetIsTimedFromItsOpening) {
    show(UserIntent::knownPeople);
    // These two seconds pass before the sheet opens and mustn't count.
    wait(2);
    host->tap(Query::key("onb_more_reasons_link"));
    wait(4.25);
    host->tap(Query::key("onb_got_it"));
    host->drain();
    auto closed = journal.events("onb_more_reasons_closed");
    ASSERT_EQ(closed.size(), 1u);
    // 4.25 s is reported rounded to one decimal, 4.3.
    EXPECT_EQ(closed[0].parameters.at("open_duration_s"), AnalyticsValue(4.3));
    EXPECT_EQ(closed[0].parameters.at("intent"), text("known"));
}

TEST_F(SalesViewTest, DragsReportTheRunningMaximumAsPercentages) {
    show(UserIntent::unknownPeople);
    wait(3); // after the sweep
    // 342 points, the width the drag positions are measured against, so a fraction of it is also
    // the fraction revealed.
    const double width = 390 - 48;
    // The last argument is the number of moves. Two moves from 0.2 to 0.6 stop at 0.4 and 0.6, the
    // next drag at 0.45 and 0.3, and the last goes to 0.9 in one.
    host->drag(dragArea(), {width * 0.2, 30}, {width * 0.6, 30}, 2);
    // Going back to 0.3 reports 60 again, because the maximum runs over the drags made since the
    // screen appeared and not over this one alone.
    host->drag(dragArea(), {width * 0.6, 30}, {width * 0.3, 30}, 2);
    host->drag(dragArea(), {width * 0.3, 30}, {width * 0.9, 30}, 1);
    std::vector<AnalyticsValue> percentages;
    for (const auto& e : journal.events("onb_before_after_dragged")) {
        percentages.push_back(e.parameters.at("max_reveal_pct"));
        EXPECT_EQ(e.parameters.at("intent"), text("background"));
        EXPECT_EQ(e.parameters.at("screen"), text("sales"));
    }
    // The four selection ticks expected further down come from passing the middle: down to 0.4, up
    // to 0.6, down to 0.45, up to 0.9. The move from 0.45 to 0.3 stays on one side and plays none.
    EXPECT_THAT(percentages,
                ElementsAre(AnalyticsValue(std::int64_t{60}), AnalyticsValue(std::int64_t{60}),
                            AnalyticsValue(std::int64_t{90})));
    // The sweep's success and the crossings (to 0.4 and 0.6, to 0.45, to 0.9) played on the
    // device's haptics.
    EXPECT_THAT(testing::devicePatterns(),
                ElementsAre("success", "selection", "selection", "selection", "selection"));
}

TEST_F(SalesViewTest, ContinueEndsTheOnboardingAndSaysWhetherTheSheetWasOpened) {
    show(UserIntent::objects);
    host->tap(Query::key("onb_more_reasons_link"));
    host->tap(Query::key("onb_got_it"));
    host->drain();
    wait(1.5);
    // Drops the sheet's events, so the summary holds what the tap on Continue alone causes.
    journal.entries.clear();
    host->tap(Query::key("continue"));
    // The mark comes last: it's what ends the onboarding, so the events must be logged before it.
    EXPECT_THAT(journal.summary(), ElementsAre("impact medium", "event onb_sales_continue",
                                               "event onb_screen_complete", "mark"));
    EXPECT_EQ(journal.events("onb_sales_continue")[0].parameters.at("opened_more_reasons"),
              AnalyticsValue(true));
    // The path stays; the main view closes the onboarding.
    EXPECT_EQ(model->path.value().size(), 3u);

    // Shown again: the flag is cleared until the sheet is opened again; Continue still works
    // without a drag or the sheet.
    show(UserIntent::objects);
    host->tap(Query::key("continue"));
    // The flag was true for the first Continue; false here shows that the second appearance
    // cleared it.
    EXPECT_EQ(journal.events("onb_sales_continue").back().parameters.at("opened_more_reasons"),
              AnalyticsValue(false));
}

TEST_F(SalesViewTest, BackGoesBackFromTheExampleScreen) {
    show(UserIntent::knownPeople);
    host->tap(Query::label("back"));
    // Only the last route is removed, and the result is read from the path because the screen
    // itself stays hosted.
    EXPECT_THAT(model->path.value(),
                ElementsAre(OnboardingRoute::source(), OnboardingRoute::intent()));
    EXPECT_EQ(journal.events("onb_back_tapped")[0].parameters.at("screen"), text("sales"));
}

} // namespace
} // namespace vx
