// The people-selection screen: searching (with the minimum search time before the skip
// button), people (slider, reversed strip, count, chooser) and failure (retry), each control
// sending its model operation.
#include "app/design/buttons.h"
#include "app/design/container_view.h"
#include "app/design/scanning_line_view.h"
#include "editing/people/select_people_view.h"
#include "platform/concurrency/clock.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/bundle.h"
#include "tests/editing/support/people_fakes.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_analytics.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using concurrency::MainExecutor;
using people_fakes::FakeFinder;
using people_fakes::FakePhoto;
using people_fakes::personAt;
using ui::Query;

// Runs the people-selection screen on a headless host, with the search held at a gate and time
// moved by hand, so a test decides separately when the search ends and when the minimum wait is
// over. Each test sets up the finder, calls mount(), and then finishSearch(), followed by
// passMinimumTime() where the wait matters. Input goes through the host or straight to the model.
// Results are read from the screen, the model's state, the recorded analytics and `handedOn`.
class SelectPeopleViewTest : public ::testing::Test {
protected:
    // The gate opens first so that a search still held there can end. The host then goes before
    // the model it shows, and the last drain runs work still queued after both are released here.
    void TearDown() override {
        finder->open();
        // The condition never holds, so all 20 rounds run: a fixed pause of at least 20 ms, not a
        // wait for something.
        settle([] { return false; }, 20);
        host.reset();
        model.reset();
        MainExecutor::shared().drain();
    }

    void mount() {
        vx::SelectPeopleViewFactory factory(analytics, finder);
        vx::SelectPeopleViewModel::Dependencies d;
        d.photoSelection = std::make_shared<FakePhoto>();
        // Skip and continue both arrive here. An empty optional means going on without a mask.
        d.goToNextStep = [this](std::optional<ci::CIImage> mask) { handedOn.push_back(mask); };
        d.skipNoPeopleFound = [] {};
        d.analytics = analytics;
        d.maskFinder = finder;
        model = vx::SelectPeopleViewModel::make(d, &clock);
        // The container's factory returns this same instance, so the state a test reads is the
        // state on the screen.
        auto m = model;
        // Model and view share one clock, so a single advance moves time for both.
        auto* c = &clock;
        host = std::make_unique<ui::HeadlessHost>(
            ui::AnyView(vx::ContainerView<vx::SelectPeopleViewModel>(
                [m] { return m; },
                [c](const std::shared_ptr<vx::SelectPeopleViewModel>& store) {
                    return ui::AnyView(vx::makeSelectPeopleView(store, c));
                })));
        host->drain();
    }

    // Polls until `done` holds. With the default 3000 rounds it waits at least 3 seconds, then
    // returns without reporting a failure, so callers must still check the result.
    void settle(const std::function<bool()>& done, int rounds = 3000) {
        for (int i = 0; i < rounds && !done(); ++i) {
            if (host)
                host->drain();
            else
                MainExecutor::shared().drain();
            if (!done())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The condition may hold before the first round, so this drain is what brings the screen
        // up to date in that case.
        if (host)
            host->drain();
    }
    // Serves failed searches too, since it waits for loading to end and not for people to appear.
    void finishSearch() {
        finder->open();
        settle([this] { return !model->state.value().isLoading; });
    }
    // The first drain runs queued work at the old time, and the second runs what the advance
    // released.
    void passMinimumTime() {
        host->drain();
        clock.advance(std::chrono::seconds(4));
        host->drain();
    }
    // Being in the tree is not enough: a hidden button can still be found there, so it must also
    // be tappable. A missing button gives false.
    bool buttonShown(const std::string& title) {
        auto* button = host->findOptional(Query::verbatim(foundation::localized(title)));
        return button && host->canTap(*button);
    }

    // Declared before the model and host, which hold its address, so it is destroyed after them.
    concurrency::ManualClock clock;
    std::shared_ptr<FakeFinder> finder = std::make_shared<FakeFinder>(/*gated=*/true);
    std::shared_ptr<vx::testing::RecordingEventLogger> analytics =
        std::make_shared<vx::testing::RecordingEventLogger>();
    std::shared_ptr<vx::SelectPeopleViewModel> model;
    std::unique_ptr<ui::HeadlessHost> host;
    std::vector<std::optional<ci::CIImage>> handedOn;
};

TEST_F(SelectPeopleViewTest, SearchingShowsProgressAndNoSkipBeforeFourSeconds) {
    // Areas 100 and 150 differ by 1.5 times, less than a twofold jump.
    finder->masks = {personAt({10, 10, 10, 10}),
                     personAt({100, 100, 10, 15})}; // nobody preselected
    mount();
    // The gate is still closed here, so the image arrives while the search is running.
    settle([this] { return model->state.value().image != nullptr; });
    EXPECT_TRUE(host->exists(Query::kind("ProgressView")));
    EXPECT_TRUE(host->exists(Query::key("face_search_progress_message")));
    EXPECT_TRUE(host->exists(Query::type<vx::ScanningLineView>()));
    EXPECT_FALSE(host->exists(Query::key("select_people_count")));
    EXPECT_FALSE(buttonShown("select_people_skip_to_drawing"));
    EXPECT_EQ(host->navigationTitle(), ui::TextContent::key("individual_select_people_title"));

    finishSearch();
    EXPECT_FALSE(host->exists(Query::kind("ProgressView")));
    EXPECT_TRUE(host->exists(Query::kind("Slider")));
    EXPECT_FALSE(buttonShown("select_people_skip_to_drawing")) << "still within four seconds";
    auto elements = host->accessibilityElements();
    for (const auto& e : elements)
        EXPECT_NE(e.label, "select_people_skip_to_drawing") << "hidden from accessibility";

    passMinimumTime();
    EXPECT_TRUE(buttonShown("select_people_skip_to_drawing"));
    EXPECT_EQ(host->animationOf(host->find(Query::type<vx::ProminentButton>())),
              ui::Animation::easeIn(0.25));
    host->tap(Query::verbatim(foundation::localized("select_people_skip_to_drawing")));
    ASSERT_EQ(handedOn.size(), 1u);
    // Skipping hands on no mask.
    EXPECT_FALSE(handedOn[0]);
}

TEST_F(SelectPeopleViewTest, ASelectionShowsContinueAtOnceAndTheStripRunsLastFirst) {
    // Areas 100, 150, 1000: one jump above twofold after two people.
    finder->masks = {personAt({10, 10, 10, 10}), personAt({100, 100, 10, 15}),
                     personAt({200, 100, 25, 40})};
    mount();
    finishSearch();
    EXPECT_TRUE(buttonShown("continue")) << "people are selected: no wait";
    EXPECT_TRUE(
        host->exists(Query::verbatim(foundation::localizedFormat("select_people_count", 2, 3))));

    // The strip holds the people last first; the first button is the biggest person.
    auto& strip = host->find(Query::kind("ScrollView"));
    auto buttons = host->findAll(Query::kind("Button"), strip);
    ASSERT_EQ(buttons.size(), 3u);
    // Person 0 was preselected, so the tap deselects.
    host->tap(*buttons.back()); // person 0
    EXPECT_FALSE(model->state.value().people[0].isSelected);
    EXPECT_EQ(analytics->events().back().parameters->at("source"),
              vx::AnalyticsValue(std::string("thumbnail")));
    host->tap(*buttons.front()); // person 2
    EXPECT_TRUE(model->state.value().people[2].isSelected);

    host->slide(host->find(Query::kind("Slider")), 0.6);
    EXPECT_EQ(model->state.value().sliderPosition, 1) << "rounded to a whole position";
    host->tap(Query::verbatim(foundation::localized("continue")));
    ASSERT_EQ(handedOn.size(), 1u);
    // Continue hands on a mask, where skip left the optional empty.
    EXPECT_TRUE(handedOn[0]);
}

TEST_F(SelectPeopleViewTest, TheChooserListsOnlyPeopleThatExist) {
    finder->masks = {personAt({100, 100, 20, 20}), personAt({90, 90, 60, 60}),
                     personAt({80, 80, 100, 100})};
    mount();
    finishSearch();
    // Point (110, 110) as fractions of 400 by 300, with y turned over: 0.275 and about 0.633. The
    // boxes span 100 to 120, 90 to 150 and 80 to 180 on both axes, so all three contain it.
    model->tapImage(110.0 / 400, 1 - 110.0 / 300);
    host->update();
    ASSERT_TRUE(host->exists(Query::key("select_people_done")));
    // The strip is a scroll view as well; the chooser's is the last one found.
    auto popupButtons =
        host->findAll(Query::kind("Button"), *host->findAll(Query::kind("ScrollView")).back());
    EXPECT_EQ(popupButtons.size(), 3u);
    // Comparing with the earlier value checks the toggle without relying on who was preselected.
    const bool before = model->state.value().people[2].isSelected;
    host->tap(*popupButtons.front()); // the largest box first
    EXPECT_NE(model->state.value().people[2].isSelected, before);
    EXPECT_EQ(analytics->events().back().parameters->at("source"),
              vx::AnalyticsValue(std::string("popup")));
    host->tap(Query::key("select_people_done"));
    EXPECT_FALSE(model->state.value().tappedPeople);
    EXPECT_FALSE(host->exists(Query::key("select_people_done")));
}

TEST_F(SelectPeopleViewTest, AFailedSearchOffersRetry) {
    finder->fail = true;
    mount();
    finishSearch();
    EXPECT_TRUE(host->exists(Query::key("general_error")));
    finder->fail = false;
    finder->masks = {personAt({10, 10, 10, 10})};
    host->tap(Query::key("retry"));
    // Waits for people because `isLoading` may still be false from the failed search just after
    // the tap, which would end the wait at once.
    settle([this] { return !model->state.value().people.empty(); });
    EXPECT_EQ(model->state.value().people.size(), 1u);
    EXPECT_FALSE(host->exists(Query::key("general_error")));
}

} // namespace
