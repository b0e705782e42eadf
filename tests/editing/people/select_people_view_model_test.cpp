// The people step's model: people ordered by box area with their thumbnails, the default
// selection, the slider with its pauses, thumbnail and photo taps with the chooser, the merged
// mask handed on, nobody found, failures and retry, the events, and a superseded search dropped.
#include "editing/people/select_people_view_model.h"
#include "platform/concurrency/clock.h"
#include "platform/concurrency/main_executor.h"
#include "platform/coreimage/ci_context.h"
#include "tests/editing/support/people_fakes.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/wait_until.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using concurrency::MainExecutor;
using people_fakes::FakeFinder;
using people_fakes::FakePhoto;
using people_fakes::personAt;
using vx::PersonTapSource;
using vx::testing::RecordingEventLogger;

class SelectPeopleViewModelTest : public ::testing::Test {
protected:
    void TearDown() override {
        // A search still held by a gated finder is let go first, so that the final drain can bring
        // it to an end.
        finder->open();
        model.reset();
        MainExecutor::shared().drain();
    }

    void makeModel() {
        vx::SelectPeopleViewModel::Dependencies d;
        d.photoSelection = photo;
        // Records an empty optional as well, so continuing with nobody selected still shows up as
        // one hand-over.
        d.goToNextStep = [this](std::optional<ci::CIImage> mask) { handedOn.push_back(mask); };
        d.skipNoPeopleFound = [this] { ++skips; };
        vx::SelectPeopleViewFactory factory(analytics, finder);
        // The factory fills in its own collaborators.
        model = vx::SelectPeopleViewModel::make(
            [&] {
                d.analytics = factory.analytics;
                d.maskFinder = factory.maskFinder;
                return d;
            }(),
            &clock);
    }

    // The body is a callable that returns the coroutine. Callers capture the model by value, which
    // keeps it alive for as long as the task needs it.
    concurrency::TaskHandle<void> start(std::function<concurrency::Task<void>()> body) {
        return concurrency::spawnOnMain(std::move(body));
    }
    void settle(const concurrency::TaskHandle<void>& handle) {
        vx::testing::waitUntil([&] { return handle.isDone(); },
                               [] { MainExecutor::shared().drain(); });
        // A finished task may have queued further work, such as an overlay update, which is run
        // before the test looks at the state.
        MainExecutor::shared().drain();
        ASSERT_TRUE(handle.isDone());
    }
    void load() {
        auto m = model;
        settle(start([m] { return m->load(); }));
    }
    // Boxes are handed over in the order the finder reports them, which need not be the order the
    // model shows. The old masks are cleared, so a loop can call this once per case.
    void loadPeople(std::vector<cg::CGRect> boxes) {
        finder->masks.clear();
        for (const auto& b : boxes)
            finder->masks.push_back(personAt(b));
        makeModel();
        load();
    }
    // Flags in the model's order, so the first entry is the person with the smallest box.
    std::vector<bool> selection() const {
        std::vector<bool> out;
        for (const auto& p : model->state.value().people)
            out.push_back(p.isSelected);
        return out;
    }
    void pause() {
        MainExecutor::shared().drain(); // the pauses begin when their tasks start
        // A sleep that has not begun when the clock moves would count its time from the new moment
        // and still be waiting afterwards, hence the drain before this.
        clock.advance(std::chrono::milliseconds(300));
        // A resumed task can queue more work, so one drain may not carry the effects through to
        // the end.
        for (int i = 0; i < 5; ++i)
            MainExecutor::shared().drain();
    }
    std::vector<RecordingEventLogger::Event> events() const { return analytics->events(); }
    // Searches from the newest event backwards. An event with an empty name comes back when none
    // matches.
    RecordingEventLogger::Event lastEvent(const std::string& name) const {
        const auto all = events();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->name == name)
                return *it;
        return {};
    }

    // Declared before the model, which gets a pointer to it, so the clock is destroyed later.
    concurrency::ManualClock clock;
    std::shared_ptr<FakePhoto> photo = std::make_shared<FakePhoto>();
    std::shared_ptr<FakeFinder> finder = std::make_shared<FakeFinder>();
    std::shared_ptr<RecordingEventLogger> analytics = std::make_shared<RecordingEventLogger>();
    std::shared_ptr<vx::SelectPeopleViewModel> model;
    std::vector<std::optional<ci::CIImage>> handedOn;
    int skips = 0;
};

TEST_F(SelectPeopleViewModelTest, PeopleComeSmallestFirstWithThumbnailsAndTheDefaultSelection) {
    // Areas 1000 (25 × 40), 100 (10 × 10) and 300 (20 × 15), found in that order.
    loadPeople({{200, 100, 25, 40}, {50, 50, 10, 10}, {300, 200, 20, 15}});
    const auto& s = model->state.value();
    EXPECT_FALSE(s.isLoading);
    EXPECT_FALSE(s.hasError);
    ASSERT_NE(s.image, nullptr);
    ASSERT_EQ(s.people.size(), 3u);
    // Sorted by area: 100, 300, 1000. The box found second is now first, and the one found first
    // is last.
    EXPECT_EQ(model->orderedMasks()[0].extent, cg::CGRect(50, 50, 10, 10));
    EXPECT_EQ(model->orderedMasks()[2].extent, cg::CGRect(200, 100, 25, 40));
    // Thumbnails frame the box at 2:3: 10 × 10 → 10 × 15; 25 × 40 → 26.67 × 40 (rounded out).
    EXPECT_EQ(s.people[0].image.extent().size, (cg::CGSize{10, 15}));
    EXPECT_EQ(s.people[2].image.extent().size.height, 40);
    EXPECT_NE(s.people[0].id, s.people[1].id);
    // Ratios 3.0 and 3.33: the two smallest are preselected.
    EXPECT_EQ(selection(), (std::vector<bool>{true, true, false}));
    // The position is the number of people selected. The larger jump, 1000 / 300, lies after the
    // second person, so the two before it are chosen.
    EXPECT_EQ(s.sliderPosition, 2);
    ASSERT_NE(s.overlay, nullptr);
    EXPECT_FALSE(s.tappedPeople);

    const vx::AnalyticsParameters size{{"width", std::int64_t(400)}, {"height", std::int64_t(300)}};
    vx::AnalyticsParameters loaded = size;
    loaded["quantity"] = std::int64_t(3);
    EXPECT_EQ(events(),
              (std::vector<RecordingEventLogger::Event>{{"select_people_s_loading", std::nullopt},
                                                        {"select_people_s_loaded", loaded}}));

    // Coming back to the screen finds nothing to do.
    load();
    EXPECT_EQ(events().size(), 2u);
    // Still the single search from the first load.
    EXPECT_EQ(finder->calls, 1);
}

TEST_F(SelectPeopleViewModelTest, DefaultSelectionFollowsTheBiggestJumpAboveTwofold) {
    struct Case {
        std::vector<cg::CGRect> boxes;
        std::vector<bool> selected;
        bool overlay;
    };
    // One person is selected without any comparison. Areas 100 and 150 give a ratio of 1.5 and 100
    // and 200 give exactly 2.0; the ratio must be above 2, so neither pair selects anyone.
    const Case cases[] = {
        {{{10, 10, 10, 10}}, {true}, true},
        {{{10, 10, 10, 10}, {100, 100, 10, 15}}, {false, false}, false},
        {{{10, 10, 10, 10}, {100, 100, 10, 20}}, {false, false}, false}, // exactly 2.0
    };
    for (const auto& c : cases) {
        loadPeople(c.boxes);
        EXPECT_EQ(selection(), c.selected);
        // There is an overlay exactly when someone is selected.
        EXPECT_EQ(model->state.value().overlay != nullptr, c.overlay);
    }
}

TEST_F(SelectPeopleViewModelTest, NobodyFoundAsksTheFlowForTheEditor) {
    loadPeople({});
    EXPECT_EQ(skips, 1);
    EXPECT_TRUE(model->state.value().isLoading) << "the flow replaces this screen";
    EXPECT_EQ(events().back().name, "select_people_s_none_found");
    EXPECT_EQ(events().back().parameters, (vx::AnalyticsParameters{{"width", std::int64_t(400)},
                                                                   {"height", std::int64_t(300)}}));
    // A second load must not ask the flow to skip again.
    load();
    EXPECT_EQ(skips, 1);
}

TEST_F(SelectPeopleViewModelTest, FailuresEndInTheErrorStateAndRetryStartsAgain) {
    // Numbers the photo load from which failures begin: 1 fails from the first, 2 lets the first
    // through, and 0 turns failures off.
    photo->failFrom = 1;
    loadPeople({{10, 10, 10, 10}});
    EXPECT_FALSE(model->state.value().isLoading);
    EXPECT_TRUE(model->state.value().hasError);
    EXPECT_EQ(events().back(),
              (RecordingEventLogger::Event{
                  "select_people_s_error",
                  vx::AnalyticsParameters{{"error", std::string("Could not load transferable")}}}))
        << "no size before the photo rendered";

    photo->failFrom = 0;
    // The photo now loads and the finder fails, which moves the error to a later stage of the same
    // path.
    finder->fail = true;
    auto m = model;
    settle(start([m] { return m->retry(); }));
    auto names = analytics->names();
    // The log still holds the first attempt, so just the last three names are compared: the retry,
    // the new loading and the new error.
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"a_people_retry", "select_people_s_loading",
                                        "select_people_s_error"}));
    EXPECT_EQ(std::get<std::string>(events().back().parameters->at("error")),
              "No pixel buffer for image");
    // This time the photo was rendered before the failure, so its size goes with the error.
    EXPECT_TRUE(events().back().parameters->count("width"));

    finder->fail = false;
    settle(start([m] { return m->retry(); }));
    EXPECT_FALSE(model->state.value().hasError);
    // The finder still holds the one box given at the start, and the retry picks it up.
    EXPECT_EQ(model->state.value().people.size(), 1u);
}

TEST_F(SelectPeopleViewModelTest, FailedThumbnailsKeepTheMasksForPhotoTaps) {
    photo->failFrom = 2; // the photo loads; the thumbnails' loads fail
    loadPeople({{10, 10, 100, 100}, {50, 50, 100, 100}});
    EXPECT_TRUE(model->state.value().hasError);
    EXPECT_TRUE(model->state.value().people.empty());
    EXPECT_EQ(model->orderedMasks().size(), 2u);
    model->tapImage(20.0 / 400, 1 - 20.0 / 300); // one hit: ignored as out of range
    // Point (20, 20) lies in the first box alone. The tap is logged, but index 0 has no entry in
    // the empty people list, so no selection event follows.
    EXPECT_EQ(events().back().name, "a_people_photo_tap");
    model->tapImage(60.0 / 400, 1 - 60.0 / 300); // two hits
    // Point (60, 60) lies in both boxes, and the indices come from the ordered masks, which
    // survived the failure.
    EXPECT_EQ(model->state.value().tappedPeople, (std::vector<int>{1, 0}));
}

TEST_F(SelectPeopleViewModelTest, SliderSelectsTheFirstPeopleAndItsEffectsWaitForAPause) {
    // Areas 100, 120, 140 and 160 have no jump above 2, so nobody is preselected and the slider
    // starts at 0.
    loadPeople({{10, 10, 10, 10}, {50, 50, 12, 10}, {100, 100, 14, 10}, {200, 100, 16, 10}});
    model->tapPerson(3, PersonTapSource::thumbnail);
    EXPECT_TRUE(model->state.value().sliderGreyedOut);
    // Lets the tap's own overlay and event through first, so the values taken below belong to the
    // state before the slider moves.
    MainExecutor::shared().drain();
    auto overlayBefore = model->state.value().overlay;
    const std::size_t eventsBefore = events().size();

    // Out-of-range positions are clamped: -3 becomes 0 and 99 becomes 4, the number of people.
    // Moving the slider also drops the person tapped by hand and takes away the grey.
    model->adjustSlider(-3);
    EXPECT_EQ(selection(), (std::vector<bool>{false, false, false, false}));
    EXPECT_FALSE(model->state.value().sliderGreyedOut);
    model->adjustSlider(99);
    EXPECT_EQ(model->state.value().sliderPosition, 4);
    model->adjustSlider(2);
    MainExecutor::shared().drain();
    EXPECT_EQ(events().size(), eventsBefore) << "nothing before the pause";
    pause();
    EXPECT_NE(model->state.value().overlay, overlayBefore);
    // Three moves within one pause give a single event, and it carries the last position.
    EXPECT_EQ(events().size(), eventsBefore + 1);
    EXPECT_EQ(events().back(),
              (RecordingEventLogger::Event{"a_people_slider_changed",
                                           vx::AnalyticsParameters{{"position", std::int64_t(2)},
                                                                   {"total", std::int64_t(4)}}}));
    model->adjustSlider(0);
    pause();
    // With nobody selected the overlay is null instead of an empty mask.
    EXPECT_EQ(model->state.value().overlay, nullptr);
}

TEST_F(SelectPeopleViewModelTest, TheOverlayOfALargePhotoIsMergedAtTheHighlightsSize) {
    // Two people on a 12-megapixel photo: the overlay is made at the size the highlight is drawn
    // at, each person where they stand, and not merged at the photo's size.
    finder->masks = {personAt({400, 300, 600, 1200}, 4032, 3024),
                     personAt({2400, 300, 800, 1500}, 4032, 3024)};
    makeModel();
    load();
    // The areas differ by a factor of about 1.67, so nobody is preselected. The overlay is first
    // built for one person and then for two, each after its own pause.
    model->adjustSlider(1);
    pause();
    model->adjustSlider(2);
    pause();
    auto overlay = std::dynamic_pointer_cast<vx::CoreImageReference>(model->state.value().overlay);
    ASSERT_TRUE(overlay);
    // The longer side becomes 1024 and the other follows: 3024 × 1024 / 4032 = 768.
    EXPECT_EQ(overlay->image.extent(), cg::CGRect(0, 0, 1024, 768));
    auto bitmap = ci::CIContext().createCGImage(overlay->image, overlay->image.extent());
    ASSERT_TRUE(bitmap);
    // Photo points scaled by 1024 / 4032, rows counted from the top.
    auto alpha = [&](double x, double y) {
        const double s = 1024.0 / 4032;
        // Photo points count from the bottom and bitmap rows from the top, hence 767 minus y. For
        // (700, 900) this is column 177 of row 539; the fourth byte of the pixel is its alpha.
        return bitmap->row(767 - int(y * s))[int(x * s) * 4 + 3];
    };
    // These two points are the centres of the boxes: 400 + 600 / 2 = 700 and 300 + 1200 / 2 = 900
    // for the first. The empty points lie above both boxes and in the gap between x 1000 and 2400.
    EXPECT_EQ(alpha(700, 900), 255) << "the first person";
    EXPECT_EQ(alpha(2800, 1050), 255) << "the second person";
    EXPECT_EQ(alpha(2016, 2362), 0) << "nobody";
    EXPECT_EQ(alpha(1700, 900), 0) << "between them";

    // What goes on to the editor is still at the photo's size.
    model->goToNextStep();
    ASSERT_EQ(handedOn.size(), 1u);
    ASSERT_TRUE(handedOn[0]);
    EXPECT_EQ(handedOn[0]->extent(), cg::CGRect(0, 0, 4032, 3024));
}

TEST_F(SelectPeopleViewModelTest, TapsToggleAndGreyTheSliderAgainstItsLastPosition) {
    loadPeople({{10, 10, 10, 10}, {50, 50, 12, 10}, {100, 100, 14, 10}, {200, 100, 16, 10}});
    model->adjustSlider(2);
    // A third person joins the two chosen by the slider, so the position follows the count to 3
    // and the slider turns grey.
    model->tapPerson(2, PersonTapSource::thumbnail);
    EXPECT_EQ(selection(), (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(model->state.value().sliderPosition, 3);
    EXPECT_TRUE(model->state.value().sliderGreyedOut);
    model->tapPerson(2, PersonTapSource::thumbnail);
    EXPECT_EQ(selection(), (std::vector<bool>{true, true, false, false}));
    // Back at the slider's own choice, yet still grey: each tap is compared with the position just
    // before it, here 3, and not with where the slider was last put.
    EXPECT_EQ(model->state.value().sliderPosition, 2);
    EXPECT_TRUE(model->state.value().sliderGreyedOut) << "compared with position 3";

    // Starts again from a slider choice, so the next tap is measured against 2.
    model->adjustSlider(2);
    model->tapPerson(1, PersonTapSource::thumbnail);
    EXPECT_EQ(selection(), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(model->state.value().sliderPosition, 1);
    EXPECT_TRUE(model->state.value().sliderGreyedOut);
    EXPECT_EQ(events().back(), (RecordingEventLogger::Event{
                                   "a_people_person_tapped",
                                   vx::AnalyticsParameters{{"source", std::string("thumbnail")},
                                                           {"selected", std::string("No")}}}));
    // The clock is not advanced, so an overlay found here cannot have waited for a pause.
    MainExecutor::shared().drain();
    EXPECT_NE(model->state.value().overlay, nullptr) << "taps update the overlay at once";

    const auto count = events().size();
    // With four people the valid indices are 0 to 3. Both 4 and -1 are turned away before an event
    // is logged.
    model->tapPerson(4, PersonTapSource::thumbnail);
    model->tapPerson(-1, PersonTapSource::popup);
    EXPECT_EQ(events().size(), count);
}

TEST_F(SelectPeopleViewModelTest, PhotoTapsHitBoxesFromTheBottomLeftAndOpenTheChooser) {
    // Three nested boxes and one apart; by area they come 0, 1, the one apart, then 3.
    loadPeople({{100, 100, 20, 20}, {90, 90, 60, 60}, {80, 80, 100, 100}, {300, 150, 50, 75}});
    // In order the areas are 400, 3600, 3750 and 10000. The biggest jump is the first, a factor of
    // 9, so the smallest person alone is preselected.
    const auto before = selection();
    // Taps come as fractions from the top left while boxes count from the bottom left, so y is
    // flipped. Point (110, 110) lies in the three nested boxes, which are 0, 1 and 3.
    model->tapImage(110.0 / 400, 1 - 110.0 / 300);
    EXPECT_EQ(model->state.value().tappedPeople, (std::vector<int>{3, 1, 0}))
        << "largest box first";
    // Several matches just open the chooser; the selection changes when a person is picked there.
    EXPECT_EQ(selection(), before);
    EXPECT_EQ(events().back(), (RecordingEventLogger::Event{
                                   "a_people_photo_tap",
                                   vx::AnalyticsParameters{{"matches", std::int64_t(3)},
                                                           {"result", std::string("popup")}}}));
    model->tapPerson(1, PersonTapSource::popup);
    EXPECT_TRUE(model->state.value().tappedPeople) << "the chooser stays open";
    EXPECT_EQ(std::get<std::string>(events().back().parameters->at("source")), "popup");
    model->closeTappedPeople();
    EXPECT_FALSE(model->state.value().tappedPeople);

    // The box (300, 150, 50, 75): its left and bottom edges hit, its right and top edges do not.
    struct Case {
        double x, y;
        std::int64_t matches;
    };
    // The box spans x 300 to 350 and y 150 to 225. A tap at exactly 350 or 225 falls outside, so
    // two boxes that share an edge cannot both claim a tap on it.
    for (const Case c : {Case{300, 150, 1}, Case{350, 170, 0}, Case{320, 225, 0}, Case{5, 5, 0}}) {
        model->tapImage(c.x / 400, 1 - c.y / 300);
        // Looked up by name because a single hit also logs a person tap, so the photo tap need not
        // be the last event.
        EXPECT_EQ(lastEvent("a_people_photo_tap").parameters->at("matches"),
                  vx::AnalyticsValue(c.matches))
            << c.x << ", " << c.y;
    }
    EXPECT_EQ(before, (std::vector<bool>{true, false, false, false}));
    // Index 1 came from the chooser and index 2, the box standing apart, from the one edge case
    // that hit. Index 0 is the default choice.
    EXPECT_EQ(selection(), (std::vector<bool>{true, true, true, false}))
        << "one from the chooser, one from the single photo hit";
}

TEST_F(SelectPeopleViewModelTest, PhotoTapsWhileLoadingAreIgnored) {
    // Holds the search inside the finder until open(), so the model stays loading for as long as
    // the test needs.
    finder->gated = true;
    finder->masks = {personAt({0, 0, 400, 300})};
    makeModel();
    auto m = model;
    auto search = start([m] { return m->load(); });
    // By the time the finder is called the photo has been published, so the image can be checked
    // right after this wait.
    vx::testing::waitUntil([&] { return finder->calls != 0; },
                           [] { MainExecutor::shared().drain(); });
    ASSERT_NE(model->state.value().image, nullptr) << "the photo shows while the search runs";
    model->tapImage(0.5, 0.5);
    // The tap neither changes anything nor logs an event, although the mask covers the whole
    // photo.
    EXPECT_EQ(analytics->names(), (std::vector<std::string>{"select_people_s_loading"}));
    finder->open();
    settle(search);
}

TEST_F(SelectPeopleViewModelTest, ContinueHandsOnTheMergedMaskOrNothing) {
    loadPeople({{10, 10, 10, 10}, {100, 100, 40, 40}});
    // Areas 100 and 1600 preselect the smaller person, so the selection has to be cleared first.
    model->adjustSlider(0);
    model->goToNextStep();
    ASSERT_EQ(handedOn.size(), 1u);
    // No pause was awaited: the hand-over follows the current selection and not the delayed
    // overlay.
    EXPECT_FALSE(handedOn[0]);
    EXPECT_EQ(events().back().name, "a_people_none_skip");

    model->adjustSlider(2);
    model->goToNextStep();
    ASSERT_EQ(handedOn.size(), 2u);
    ASSERT_TRUE(handedOn[1]);
    EXPECT_EQ(events().back(),
              (RecordingEventLogger::Event{
                  "a_people_selected", vx::AnalyticsParameters{{"quantity", std::int64_t(2)}}}));
    auto bitmap = ci::CIContext().createCGImage(*handedOn[1], {0, 0, 400, 300});
    ASSERT_TRUE(bitmap);
    // Samples one point in each box, (15, 15) and (120, 120), and then (60, 60) between them. Rows
    // count from the top, so y is taken from 300.
    EXPECT_EQ(bitmap->row(300 - 15)[15 * 4 + 3], 255);
    EXPECT_EQ(bitmap->row(300 - 120)[120 * 4 + 3], 255);
    EXPECT_EQ(bitmap->row(300 - 60)[60 * 4 + 3], 0);
}

TEST_F(SelectPeopleViewModelTest, ASupersededSearchIsDropped) {
    finder->gated = true;
    // An empty result would normally make the model ask for a skip, which makes a wrongly used
    // result easy to see.
    finder->masks = {};
    makeModel();
    auto m = model;
    auto search = start([m] { return m->load(); });
    // Gets the search under way before it is cancelled.
    MainExecutor::shared().drain();
    // The user goes back (the screen's task is cancelled) and picks another photo.
    search.cancel();
    // The finder is let go after the cancellation, so its answer arrives too late and must change
    // nothing.
    finder->open();
    settle(search);
    EXPECT_EQ(skips, 0) << "no jump to the editor over the newer photo's screens";
    EXPECT_EQ(analytics->names(), (std::vector<std::string>{"select_people_s_loading"}));
    // The state stays as it was at the start: no error and no people, since a cancelled search is
    // not a failure.
    EXPECT_TRUE(model->state.value().isLoading);
}

} // namespace
