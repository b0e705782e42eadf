// The source question driven headlessly over a real flow model with journaled services.
#include "onboarding/onboarding_scaffold.h"
#include "onboarding/source_question_view.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ui::Query;

// Keeps logged events in memory in the order they arrive, so a test can count them by name after
// driving the screen.
class EventJournal final : public AnalyticsEventLogging {
public:
    void logEvent(const std::string& name,
                  const std::optional<AnalyticsParameters>& parameters) override {
        // Absent parameters become an empty set, so an event logged without parameters and one
        // logged with an empty set look the same here.
        events.push_back({name, parameters.value_or(AnalyticsParameters{})});
    }
    std::vector<std::pair<std::string, AnalyticsParameters>> events;

    // Returns the name once per occurrence, which makes the size of the result the number of times
    // the event was logged.
    std::vector<std::string> named(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& [n, p] : events)
            if (n == name)
                found.push_back(n);
        return found;
    }
};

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

class SourceViewTest : public ::testing::Test {
protected:
    // Runs after the members below are built, so the first model already has its journal and
    // store. A test that needs saved answers writes them and then calls makeModel again.
    void SetUp() override { model = makeModel(); }
    // Runs what is still queued on the shared executor while the fixture's members exist, so that
    // it can't spill into the next test.
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }

    // Each call builds a new model over the same journal and store: a second model sees the
    // answers saved so far, and its events join those of the first. The date and the style string
    // are fixed, so results don't depend on the machine.
    std::shared_ptr<OnboardingFlowModel> makeModel() {
        auto analytics = std::make_shared<OnboardingAnalytics>(
            journal, std::make_shared<NoProperties>(),
            [] { return foundation::Date::sinceReferenceDate(800'000'000); },
            [] { return std::string("light"); });
        return std::make_shared<OnboardingFlowModel>(OnboardingFlowModel::Dependencies{
            analytics, answers, std::make_shared<NoHaptics>(), [] {}});
    }
    // Drains once before returning, so that work queued by the screen's appearing has run and its
    // events can be asserted at once.
    std::unique_ptr<ui::HeadlessHost> show() {
        auto host = std::make_unique<ui::HeadlessHost>(ui::AnyView(SourceView(model)));
        host->drain();
        return host;
    }
    static bool continueEnabled(ui::HeadlessHost& host) {
        // Asks whether the button reacts to a tap, not whether it is in the tree.
        return host.canTap(Query::key("continue"));
    }
    static bool otherBlockShown(ui::HeadlessHost& host) {
        return host.exists(Query::kind("TextField"));
    }
    // A running total for the whole test, as the journal is never cleared: each later expectation
    // includes the earlier arrivals.
    std::size_t focusReports() const { return journal->named("onb_source_other_focused").size(); }

    // The order of these members matters: the settings file lies in the folder and the store is
    // built on the settings. Destruction runs in reverse, so the folder goes after both.
    vx::testing::TempDir folder;
    foundation::UserDefaults defaults{folder / "settings.plist"};
    std::shared_ptr<UserDefaultsOnboardingAnswersStore> answers =
        std::make_shared<UserDefaultsOnboardingAnswersStore>(defaults);
    std::shared_ptr<EventJournal> journal = std::make_shared<EventJournal>();
    std::shared_ptr<OnboardingFlowModel> model;
};

TEST_F(SourceViewTest, ShowsSevenRowsInOrderAndNothingChosen) {
    auto host = show();
    // Rows in the declaration order of the answers.
    std::vector<std::string> titles;
    // The titles are collected in tree order, so the comparison below catches a wrong order and an
    // extra row, which the lookups by key would miss.
    for (ui::Node* row : host->findAll(Query::type<SourceOptionRow>()))
        titles.push_back(host->text(*row));
    for (AcquisitionSource source : allAcquisitionSources) {
        EXPECT_TRUE(host->exists(Query::key(SourceOptionRow::titleKey(source))));
        EXPECT_TRUE(host->exists(Query::systemImage(SourceOptionRow::symbolName(source))));
    }
    EXPECT_THAT(titles, ElementsAre("onb_source_social", "onb_source_search", "onb_source_ai",
                                    "onb_source_app_store", "onb_source_tv",
                                    "onb_source_word_of_mouth", "onb_source_other"));
    // Literal values are pinned here because the loop above takes its keys and symbols from the
    // row itself and would accept a wrong one.
    EXPECT_STREQ(SourceOptionRow::titleKey(AcquisitionSource::wordOfMouth),
                 "onb_source_word_of_mouth");
    EXPECT_STREQ(SourceOptionRow::symbolName(AcquisitionSource::wordOfMouth), "person.2");
    EXPECT_TRUE(host->exists(Query::type<OnboardingScaffold>()));
    EXPECT_FALSE(continueEnabled(*host));
    EXPECT_FALSE(otherBlockShown(*host));
    EXPECT_FALSE(host->exists(Query::systemImage("checkmark")));
    // Appearing records the screen view, and nothing else of the screen's own.
    ASSERT_EQ(journal->named("onb_screen_view").size(), 1u);
    EXPECT_EQ(focusReports(), 0u);
}

TEST_F(SourceViewTest, ChoosingAnAnswerEnablesContinueAndMarksOnlyThatRow) {
    auto host = show();
    host->tap(Query::key("onb_source_tv"));
    host->drain();
    EXPECT_EQ(model->selectedSource.value(), AcquisitionSource::tvAd);
    EXPECT_TRUE(continueEnabled(*host));
    EXPECT_FALSE(otherBlockShown(*host));
    // Counts the marks instead of asking for one, so a second marked row would fail.
    EXPECT_EQ(host->findAll(Query::systemImage("checkmark")).size(), 1u);
    EXPECT_EQ(focusReports(), 0u);

    host->tap(Query::key("continue"));
    host->drain();
    EXPECT_THAT(model->path.value(), ElementsAre(OnboardingRoute::intent()));
    // Read from the store, not the model: Continue has to have saved the answer.
    EXPECT_EQ(answers->source(), AcquisitionSource::tvAd);
}

TEST_F(SourceViewTest, OtherRevealsTheFieldFocusesItAndSubmitsEmptyTextAsNoText) {
    auto host = show();
    host->tap(Query::key("onb_source_other"));
    host->drain();
    EXPECT_TRUE(otherBlockShown(*host));
    EXPECT_EQ(focusReports(), 1u);
    // Other with nothing typed is still an answer.
    EXPECT_TRUE(continueEnabled(*host));

    // Only spaces are typed, and the store must then report no text at all, while the answer
    // itself is still saved as other.
    host->type(host->find(Query::kind("TextField")), "   ");
    host->tap(Query::key("continue"));
    host->drain();
    // The host shows SourceView alone, so Continue changes the path but leaves this screen in
    // place, ready to be tapped again below.
    EXPECT_THAT(model->path.value(), ElementsAre(OnboardingRoute::intent()));
    EXPECT_EQ(answers->source(), AcquisitionSource::other);
    EXPECT_EQ(answers->otherSourceText(), std::nullopt);

    // Continue took the focus away: focusing again is a new arrival.
    host->tap(Query::key("onb_source_other"));
    host->drain();
    EXPECT_EQ(focusReports(), 2u);
}

TEST_F(SourceViewTest, TypedTextSurvivesChoosingAnotherAnswerAndComingBack) {
    auto host = show();
    host->tap(Query::key("onb_source_other"));
    // The field is looked up before any drain, so the tap alone must have put it in the tree.
    host->type(host->find(Query::kind("TextField")), "A podcast");
    host->drain();
    EXPECT_EQ(model->otherSourceText.value(), "A podcast");

    host->tap(Query::key("onb_source_search"));
    host->drain();
    EXPECT_FALSE(otherBlockShown(*host));
    // The field is gone by now; the text survives because the model holds it.
    EXPECT_EQ(model->otherSourceText.value(), "A podcast");

    host->tap(Query::key("onb_source_other"));
    host->drain();
    ASSERT_TRUE(otherBlockShown(*host));
    EXPECT_EQ(model->otherSourceText.value(), "A podcast");
    // Focus arrived twice (each Other tap); leaving it in between reported nothing.
    EXPECT_EQ(focusReports(), 2u);

    host->tap(Query::key("continue"));
    host->drain();
    EXPECT_EQ(answers->otherSourceText(), std::optional<std::string>("A podcast"));
}

TEST_F(SourceViewTest, ReturnOnlyDismissesTheKeyboardAndRetappingOtherRefocuses) {
    auto host = show();
    host->tap(Query::key("onb_source_other"));
    host->drain();
    ui::Node& field = host->find(Query::kind("TextField"));
    // Submitting stands for the Return key. It must neither move the path on nor add a focus
    // report.
    host->submit(field);
    host->drain();
    EXPECT_THAT(model->path.value(), IsEmpty());
    EXPECT_TRUE(otherBlockShown(*host));
    EXPECT_EQ(focusReports(), 1u);

    // Tapping the already chosen Other row focuses the field again: one more report.
    host->tap(Query::key("onb_source_other"));
    host->drain();
    EXPECT_EQ(focusReports(), 2u);
    EXPECT_EQ(model->selectedSource.value(), AcquisitionSource::other);

    // Tapping into the field after unfocusing is an arrival too.
    host->unfocus(host->find(Query::kind("TextField")));
    host->focus(host->find(Query::kind("TextField")));
    host->drain();
    EXPECT_EQ(focusReports(), 3u);
}

TEST_F(SourceViewTest, RestoredOtherAnswerShowsItsTextWithoutFocus) {
    // Both values are written before makeModel, because the model from SetUp was built while the
    // store was still empty.
    defaults.set("other", "onb_answer_source");
    defaults.set("Radio", "onb_answer_source_other");
    model = makeModel();
    auto host = show();
    EXPECT_TRUE(otherBlockShown(*host));
    EXPECT_TRUE(continueEnabled(*host));
    EXPECT_EQ(model->otherSourceText.value(), "Radio");
    // The field is visible, yet nothing was tapped, so a restored answer must not count as a focus
    // arrival.
    EXPECT_EQ(focusReports(), 0u);
}

TEST_F(SourceViewTest, BackGoesBackFromTheSourceScreen) {
    // The path gets one entry for Back to remove; with an empty path the check below would pass
    // even if Back did nothing.
    model->path.set({OnboardingRoute::source()});
    auto host = show();
    host->tap(Query::label("back"));
    host->drain();
    EXPECT_THAT(model->path.value(), IsEmpty());
    ASSERT_EQ(journal->named("onb_back_tapped").size(), 1u);
}

} // namespace
} // namespace vx
