/*
 * Drives the onboarding flow model through its screens and checks what it reports, shows and
 * stores at each point. The tests call the model as the screens would, then compare the ordered
 * journal of events, properties and haptics, the model's observable values, and the answers kept
 * in user defaults. Time comes from a fixture field that moves only when a test advances it, so
 * durations can be compared exactly. Tests often clear the journal just before the call under
 * test, so that the expected list holds that call's entries alone.
 */
#include "onboarding/onboarding_flow_model.h"
#include "platform/foundation/user_defaults.h"
#include "tests/onboarding/onboarding_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vx {
namespace {

using ::testing::ElementsAre;

// Builds a std::string first, because a bare const char* converts to bool by a standard
// conversion, which overload resolution can prefer over making a string.
AnalyticsValue text(const char* value) {
    return std::string(value);
}
// Takes a 64-bit integer so that a literal such as 3 is compared as an integer value and not as a
// double. A variant holding 3.0 does not equal one holding the integer 3.
AnalyticsValue integer(std::int64_t value) {
    return value;
}

// The model is declared last and so destroyed first, while the journal, clock and answers it was
// given still exist.
class OnboardingFlowModelTest : public ::testing::Test {
protected:
    // The clock lambda reads `now` at every call, so advance() also moves time for a model that
    // already exists. Passing `answers` replaces the in-memory default with the store over the
    // fixture's defaults, which lets tests seed raw values and read back what was saved.
    std::shared_ptr<OnboardingFlowModel> makeModel() {
        return vx::testing::makeJournaledModel(
            journal, [this] { return now; }, answers);
    }
    // The model with its creation already journaled and cleared.
    OnboardingFlowModel& freshModel() {
        // Another call drops the fixture's hold on the previous model, so a reference returned
        // earlier must not be used afterwards. The defaults are left alone, so the new model
        // starts from whatever answers the last one saved.
        model = makeModel();
        journal.entries.clear();
        return *model;
    }
    void advance(double seconds) { now = now.addingTimeInterval(seconds); }

    vx::testing::TempDir folder;
    foundation::UserDefaults defaults{folder / "settings.plist"};
    std::shared_ptr<UserDefaultsOnboardingAnswersStore> answers =
        std::make_shared<UserDefaultsOnboardingAnswersStore>(defaults);
    // The tests check only time differences, so the starting point itself does not matter.
    foundation::Date now = foundation::Date::sinceReferenceDate(800'000'000);
    vx::testing::OnboardingJournal journal;
    std::shared_ptr<OnboardingFlowModel> model;
};

TEST_F(OnboardingFlowModelTest, CreationRestoresStoredAnswersAndSetsTheVersion) {
    defaults.set("word_of_mouth", "onb_answer_source");
    defaults.set("objects", "onb_answer_intent");
    auto created = makeModel();
    EXPECT_EQ(created->selectedSource.value(), AcquisitionSource::wordOfMouth);
    // Missing text starts as an empty string, unlike the source and intent, which start as no
    // value.
    EXPECT_EQ(created->otherSourceText.value(), "");
    EXPECT_EQ(created->intent.value(), UserIntent::objects);
    EXPECT_TRUE(created->path.value().empty());
    EXPECT_EQ(created->sourceChanges(), 0);
    EXPECT_FALSE(created->openedMoreReasons);
    // Restoring answers reports nothing by itself: no selection event, haptic or answer property
    // is sent, only the version.
    EXPECT_THAT(journal.summary(), ElementsAre("property onboarding_version"));
    EXPECT_THAT(journal.properties("onboarding_version"), ElementsAre("v3"));

    // A restored answer shows on the source question as a previous answer.
    created->sourceShown();
    EXPECT_EQ(journal.last("event", "onb_screen_view").parameters.at("has_previous_answer"),
              AnalyticsValue(true));
}

TEST_F(OnboardingFlowModelTest, UnknownOrMissingStoredAnswersStartAsNone) {
    defaults.set("carrier_pigeon", "onb_answer_source");
    defaults.set("other words", "onb_answer_source_other");
    auto created = makeModel();
    EXPECT_EQ(created->selectedSource.value(), std::nullopt);
    // The text is restored independently of the source, so it stays even though the stored source
    // was not recognised.
    EXPECT_EQ(created->otherSourceText.value(), "other words");
    EXPECT_EQ(created->intent.value(), std::nullopt);
    created->sourceShown();
    EXPECT_EQ(journal.last("event", "onb_screen_view").parameters.at("has_previous_answer"),
              AnalyticsValue(false));
}

TEST_F(OnboardingFlowModelTest, StraightRunWalksThePathAndEndsTheOnboarding) {
    auto& m = freshModel();
    int announcements = 0;
    auto watching = m.objectWillChange().sink([&] { ++announcements; });

    m.getStarted(3);
    EXPECT_THAT(journal.summary(), ElementsAre("impact medium", "event onb_welcome_get_started",
                                               "event onb_screen_complete"));
    EXPECT_EQ(journal.last("event", "onb_welcome_get_started").parameters.at("slides_seen"),
              integer(3));
    const auto& welcomeDone = journal.last("event", "onb_screen_complete").parameters;
    EXPECT_EQ(welcomeDone.at("action"), text("get_started"));
    EXPECT_EQ(welcomeDone.at("slides_seen"), integer(3));
    EXPECT_EQ(welcomeDone.at("screen"), text("welcome"));
    EXPECT_THAT(m.path.value(), ElementsAre(OnboardingRoute::source()));
    // Observers hear exactly one change for the whole call, in which one route is pushed.
    EXPECT_EQ(announcements, 1);

    m.sourceShown();
    m.selectSource(AcquisitionSource::tvAd);
    // The clock moves after the selection, yet the duration is still 2.0 because it is counted
    // from the view logged by sourceShown().
    advance(2);
    journal.entries.clear();
    m.submitSource();
    // The answer is not "other", so no acquisition_source_other property is sent. Unlike the other
    // forward steps in this run, submitting the source plays no haptic.
    EXPECT_THAT(journal.summary(),
                ElementsAre("event onb_source_submitted", "property acquisition_source",
                            "event onb_screen_complete"));
    EXPECT_EQ(journal.last("event", "onb_source_submitted").parameters.at("duration_s"),
              AnalyticsValue(2.0));
    EXPECT_EQ(journal.last("event", "onb_screen_complete").parameters.at("source"), text("tv_ad"));
    EXPECT_THAT(m.path.value(), ElementsAre(OnboardingRoute::source(), OnboardingRoute::intent()));

    // The test logs this view itself, since duration_s is measured from it: 1.5 seconds here, and
    // 4 seconds after the sales view below.
    m.dependencies.analytics->logScreenView(OnboardingScreen::intent);
    advance(1.5);
    journal.entries.clear();
    m.selectIntent(UserIntent::unknownPeople);
    EXPECT_THAT(journal.summary(),
                ElementsAre("impact medium", "event onb_intent_selected", "property user_intent",
                            "event onb_screen_complete"));
    const auto& selected = journal.last("event", "onb_intent_selected").parameters;
    EXPECT_EQ(selected.at("intent"), text("background"));
    EXPECT_EQ(selected.at("duration_s"), AnalyticsValue(1.5));
    EXPECT_THAT(journal.properties("user_intent"), ElementsAre("background"));
    EXPECT_EQ(journal.last("event", "onb_screen_complete").parameters.at("action"),
              text("intent_selected"));
    EXPECT_EQ(m.intent.value(), UserIntent::unknownPeople);
    EXPECT_EQ(answers->intent(), UserIntent::unknownPeople);
    // The chosen intent travels inside the sales route, so that screen can tell which example to
    // show.
    EXPECT_THAT(m.path.value(), ElementsAre(OnboardingRoute::source(), OnboardingRoute::intent(),
                                            OnboardingRoute::sales(UserIntent::unknownPeople)));

    m.dependencies.analytics->logScreenView(OnboardingScreen::sales);
    advance(4);
    journal.entries.clear();
    m.continueFromSales(UserIntent::unknownPeople);
    // The completion mark must come last, after the events that describe the final step have been
    // sent.
    EXPECT_THAT(journal.summary(), ElementsAre("impact medium", "event onb_sales_continue",
                                               "event onb_screen_complete", "mark"));
    const auto& continued = journal.last("event", "onb_sales_continue").parameters;
    EXPECT_EQ(continued.at("opened_more_reasons"), AnalyticsValue(false));
    EXPECT_EQ(continued.at("duration_s"), AnalyticsValue(4.0));
    EXPECT_EQ(continued.at("intent"), text("background"));
    // Finishing leaves the path as it was; the three routes are neither popped nor added to.
    EXPECT_EQ(m.path.value().size(), 3u);
}

TEST_F(OnboardingFlowModelTest, SourceSelectionsCountChangesAndPlayFeedbackOnlyForChanges) {
    auto& m = freshModel();
    struct Step {
        AcquisitionSource source;
        std::vector<std::string> expected;
        const char* previous;
        std::int64_t count;
    };
    // The light impact accompanies only the first choice, when there was no answer before.
    // Choosing social media again is no change: nothing is sent and the count stays at 1. The next
    // different choice reports the one before it and raises the count to 2. A null `previous`
    // marks the step that sends no event.
    const Step steps[] = {
        {AcquisitionSource::socialMedia,
         {"selection", "impact light", "event onb_source_option_selected"},
         "none",
         1},
        {AcquisitionSource::socialMedia, {}, nullptr, 1},
        {AcquisitionSource::tvAd,
         {"selection", "event onb_source_option_selected"},
         "social_media",
         2},
        {AcquisitionSource::other, {"selection", "event onb_source_option_selected"}, "tv_ad", 3},
    };
    for (const auto& step : steps) {
        journal.entries.clear();
        m.selectSource(step.source);
        EXPECT_EQ(journal.summary(), step.expected) << step.source;
        EXPECT_EQ(m.selectedSource.value(), step.source);
        EXPECT_EQ(m.sourceChanges(), step.count);
        // Looking up an event that was not sent would make last() record a test failure.
        if (!step.previous)
            continue;
        const auto& parameters = journal.last("event", "onb_source_option_selected").parameters;
        EXPECT_EQ(parameters.at("option"), AnalyticsValue(std::string(rawValue(step.source))));
        EXPECT_EQ(parameters.at("previous_option"), text(step.previous));
        EXPECT_EQ(parameters.at("selection_count"), integer(step.count));
    }
}

TEST_F(OnboardingFlowModelTest, SubmittedOtherTextIsCleanedStoredAndReported) {
    const std::string longText(150, 'x');
    struct Case {
        const char* name;
        AcquisitionSource source;
        std::string typed;
        std::string expected;
        std::vector<std::string> otherProperty;
    };
    // A newline inside the text becomes a space and the ends are trimmed. Text that cleans up to
    // nothing is stored as no value and sets no property, and text typed for another source is
    // dropped. The property has a tighter limit than the store: 150 typed characters become 100 in
    // the store and the event, but 36 in the property.
    const Case cases[] = {
        {"two words", AcquisitionSource::other, "  podcast\nads  ", "podcast ads", {"podcast ads"}},
        {"only space", AcquisitionSource::other, " \n \t\r\n ", "", {}},
        {"another answer drops the text", AcquisitionSource::appStore, "friends", "", {}},
        {"long text",
         AcquisitionSource::other,
         longText,
         std::string(100, 'x'),
         {std::string(36, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases in a row select "other". If the source were restored from the previous case,
        // selecting it again would be no change and selection_count would be 0, not the expected
        // 1.
        defaults.removeObject("onb_answer_source"); // left by the case before
        // Old text has to be overwritten or removed by every submission, including those that end
        // with no text.
        defaults.set("stale", "onb_answer_source_other");
        auto& m = freshModel();
        m.selectSource(c.source);
        m.otherSourceText = c.typed;
        journal.entries.clear();
        m.submitSource();

        EXPECT_EQ(answers->source(), c.source);
        EXPECT_EQ(answers->otherSourceText(),
                  c.expected.empty() ? std::nullopt : std::optional(c.expected));
        EXPECT_EQ(m.otherSourceText.value(), c.typed); // the field keeps what was typed
        const auto& parameters = journal.last("event", "onb_source_submitted").parameters;
        EXPECT_EQ(parameters.at("source"), AnalyticsValue(std::string(rawValue(c.source))));
        EXPECT_EQ(parameters.at("other_text"), AnalyticsValue(c.expected));
        // size() counts bytes, which matches the number of characters here because the expected
        // texts are plain ASCII.
        EXPECT_EQ(parameters.at("other_text_length"),
                  integer(static_cast<std::int64_t>(c.expected.size())));
        EXPECT_EQ(parameters.at("other_text_provided"), AnalyticsValue(!c.expected.empty()));
        EXPECT_EQ(parameters.at("selection_count"), integer(1));
        EXPECT_EQ(parameters.at("duration_s"), AnalyticsValue(0.0)); // never viewed
        EXPECT_EQ(journal.properties("acquisition_source_other"), c.otherProperty);
        EXPECT_THAT(journal.properties("acquisition_source"),
                    ElementsAre(std::string(rawValue(c.source))));
    }
}

// Typed text without a chosen source is not an answer: submitting reports nothing, stores no
// source and does not move on.
TEST_F(OnboardingFlowModelTest, SubmittingWithoutAnAnswerDoesNothing) {
    auto& m = freshModel();
    m.otherSourceText = "something";
    m.submitSource();
    EXPECT_TRUE(journal.entries.empty());
    EXPECT_TRUE(m.path.value().empty());
    EXPECT_EQ(answers->source(), std::nullopt);
}

TEST_F(OnboardingFlowModelTest, SanitizedOtherTextJoinsLinesTrimsAndCutsCharacters) {
    // Each accented character takes three bytes, so 120 of them make 360 bytes and the limit of
    // 100 characters keeps the first 300. Counting scalars would keep only 50 characters, and
    // cutting at 100 bytes would leave 33 characters and a bare "e" without its accent.
    std::string accented;
    for (int i = 0; i < 120; ++i)
        accented += "e\xCC\x81"; // one character of two scalars
    // Each line-breaking scalar turns into one space and runs are not collapsed, so a carriage
    // return followed by a newline leaves two spaces. The Unicode line separator, next line,
    // vertical tab and form feed count as breaks too. Trimming also covers wide Unicode spaces
    // such as the em space. Literals are split where a following letter would otherwise be read as
    // part of a hex escape.
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\r\nb", "a  b"},
        {"a\xE2\x80\xA8"
         "b\xC2\x85"
         "c\x0B"
         "d\x0C"
         "e",
         "a b c d e"},
        {"\xE2\x80\x83 both ends \t\n", "both ends"},
        {accented, accented.substr(0, 300)},
        {"\xFF ok", "\xEF\xBF\xBD ok"}, // a broken byte stays visible, repaired
    };
    for (const auto& c : cases)
        EXPECT_EQ(OnboardingFlowModel::sanitizedOtherText(c.input), c.expected) << c.input;
}

TEST_F(OnboardingFlowModelTest, GoingBackReportsAndPopsOneRouteAtATime) {
    auto& m = freshModel();
    // With an empty path there is nothing to pop, but the tap and the completion are still
    // reported and the path stays empty.
    m.goBack(OnboardingScreen::source);
    EXPECT_THAT(journal.summary(),
                ElementsAre("event onb_back_tapped", "event onb_screen_complete"));
    EXPECT_EQ(journal.last("event", "onb_back_tapped").parameters.size(), 4u); // the stamp alone
    const auto& completed = journal.last("event", "onb_screen_complete").parameters;
    EXPECT_EQ(completed.at("action"), text("back"));
    EXPECT_EQ(completed.at("screen"), text("source"));
    EXPECT_TRUE(m.path.value().empty());

    m.getStarted(1);
    m.selectSource(AcquisitionSource::aiAssistant);
    m.submitSource();
    m.selectIntent(UserIntent::knownPeople);
    // Only the sales route is popped, which leaves the intent question on top for another choice.
    m.goBack(OnboardingScreen::sales);
    EXPECT_THAT(m.path.value(), ElementsAre(OnboardingRoute::source(), OnboardingRoute::intent()));
    // Another intent after going back shows its own example.
    m.selectIntent(UserIntent::objects);
    EXPECT_EQ(m.path.value().back(), OnboardingRoute::sales(UserIntent::objects));
    m.goBack(OnboardingScreen::sales);
    m.goBack(OnboardingScreen::intent);
    m.goBack(OnboardingScreen::source);
    EXPECT_TRUE(m.path.value().empty());
}

TEST_F(OnboardingFlowModelTest, DragReportsTheLargestRevealAsARoundedPercentage) {
    auto& m = freshModel();
    // 0.456 gives 45.6 and rounds to 46. 0.125 is exact in binary, so 12.5 is a true tie and must
    // round up to 13, not to the even 12. Infinity gives 0 while 1e300 gives 100, so values that
    // are not finite have to be caught before the range is applied.
    const struct {
        double reveal;
        std::int64_t percent;
    } cases[] = {{0.456, 46},
                 {0.125, 13},
                 {0.0, 0},
                 {0.004, 0},
                 {1.0, 100},
                 // A reveal that is not a number reaches the event as 0 and stops nothing.
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 0},
                 {-std::numeric_limits<double>::infinity(), 0},
                 // Outside 0...1 it is held to the range.
                 {1e300, 100},
                 {-0.5, 0}};
    for (const auto& c : cases) {
        journal.entries.clear();
        m.beforeAfterDragged(UserIntent::knownPeople, OnboardingScreen::sales, c.reveal);
        // ASSERT ends the test on a mismatch, since back() on an empty journal would be undefined
        // behaviour.
        ASSERT_THAT(journal.summary(), ElementsAre("event onb_before_after_dragged"));
        const auto& parameters = journal.entries.back().parameters;
        EXPECT_EQ(parameters.at("max_reveal_pct"), integer(c.percent)) << c.reveal;
        EXPECT_EQ(parameters.at("intent"), text("known"));
        EXPECT_EQ(parameters.at("screen"), text("sales"));
    }
}

TEST_F(OnboardingFlowModelTest, MoreReasonsSheetIsTimedAndRememberedUntilTheExampleReappears) {
    auto& m = freshModel();
    m.openMoreReasons(UserIntent::objects);
    EXPECT_THAT(journal.summary(), ElementsAre("impact light", "event onb_more_reasons_opened",
                                               "event onb_screen_view"));
    const auto& viewed = journal.last("event", "onb_screen_view").parameters;
    EXPECT_EQ(viewed.at("screen"), text("more_reasons"));
    EXPECT_EQ(viewed.at("intent"), text("objects"));
    // The opening is attributed to the sales screen it came from, while the view that follows
    // belongs to the sheet. The order matters to anyone reading the events as a sequence.
    EXPECT_EQ(journal.last("event", "onb_more_reasons_opened").parameters.at("screen"),
              text("sales"));
    EXPECT_TRUE(m.openedMoreReasons);

    advance(3);
    journal.entries.clear();
    // The closing method is reported twice: as `method` on the closed event and as the `action`
    // that completes the sheet's screen. The 3 seconds run from the sheet's own view.
    m.closeMoreReasons(UserIntent::objects, "close_button");
    EXPECT_THAT(journal.summary(),
                ElementsAre("event onb_more_reasons_closed", "event onb_screen_complete"));
    const auto& closed = journal.last("event", "onb_more_reasons_closed").parameters;
    EXPECT_EQ(closed.at("method"), text("close_button"));
    EXPECT_EQ(closed.at("open_duration_s"), AnalyticsValue(3.0));
    const auto& completed = journal.last("event", "onb_screen_complete").parameters;
    EXPECT_EQ(completed.at("action"), text("close_button"));
    EXPECT_EQ(completed.at("intent"), text("objects"));

    // Closing the sheet does not clear openedMoreReasons, so continuing afterwards still reports
    // that it was opened.
    m.continueFromSales(UserIntent::objects);
    EXPECT_EQ(journal.last("event", "onb_sales_continue").parameters.at("opened_more_reasons"),
              AnalyticsValue(true));

    m.openedMoreReasons = false; // the example screen appeared again
    m.continueFromSales(UserIntent::objects);
    EXPECT_EQ(journal.last("event", "onb_sales_continue").parameters.at("opened_more_reasons"),
              AnalyticsValue(false));
}

TEST_F(OnboardingFlowModelTest, RestartedRunCountsSelectionsAfresh) {
    {
        // `first` is confined to a block because the next freshModel() call replaces the model it
        // refers to.
        auto& first = freshModel();
        first.selectSource(AcquisitionSource::searchEngine);
        first.selectSource(AcquisitionSource::other);
        first.otherSourceText = "a blog";
        first.submitSource();
    }
    auto& again = freshModel();
    EXPECT_EQ(again.selectedSource.value(), AcquisitionSource::other);
    EXPECT_EQ(again.otherSourceText.value(), "a blog");
    // A restored answer can be submitted without choosing again. The two changes were counted by
    // the earlier model, so the count sent is 0, while the restored text is cleaned and reported
    // as usual.
    again.submitSource();
    const auto& parameters = journal.last("event", "onb_source_submitted").parameters;
    EXPECT_EQ(parameters.at("selection_count"), integer(0));
    EXPECT_EQ(parameters.at("other_text"), text("a blog"));
}

} // namespace
} // namespace vx
