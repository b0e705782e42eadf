/*
 * Checks that onboarding answers survive a trip through user defaults and that the onboarding
 * value types keep their raw strings, steps and equality rules. The fixture tests work across the
 * store: raw strings put into the defaults are read through it, and answers set on it are looked
 * up in the defaults under their keys. Both sides share one settings path in a temporary folder,
 * so a second defaults object on that path can play the next launch. The remaining tests need no
 * storage and compare the values directly.
 */
#include "onboarding/onboarding_answers.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <unordered_set>

namespace vx {
namespace {

// Members are built in declaration order and destroyed in reverse. The defaults need the folder's
// path and the store needs the defaults, so the order of these three must stay. GoogleTest builds
// a new fixture for each test, so answers do not carry over between them.
class OnboardingAnswersStoreTest : public ::testing::Test {
protected:
    vx::testing::TempDir folder;
    foundation::UserDefaults defaults{folder / "settings.plist"};
    UserDefaultsOnboardingAnswersStore store{defaults};
};

TEST_F(OnboardingAnswersStoreTest, EmptyDefaultsReadNothing) {
    EXPECT_EQ(store.source(), std::nullopt);
    EXPECT_EQ(store.otherSourceText(), std::nullopt);
    EXPECT_EQ(store.intent(), std::nullopt);
}

TEST_F(OnboardingAnswersStoreTest, StoredIntentsMatchRawValuesExactly) {
    struct Case {
        const char* stored;
        std::optional<UserIntent> expected;
    };
    // A different capital, the enumerator's own name, a trailing space and an empty string must
    // all read as no answer, not as the nearest match.
    const Case cases[] = {
        {"known", UserIntent::knownPeople}, {"background", UserIntent::unknownPeople},
        {"objects", UserIntent::objects},   {"Known", std::nullopt},
        {"Objects", std::nullopt},          {"knownPeople", std::nullopt},
        {"known ", std::nullopt},           {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The store was built before these writes, so each pass also requires that it picks up a
        // value changed underneath it.
        defaults.set(c.stored, "onb_answer_intent");
        EXPECT_EQ(store.intent(), c.expected) << '"' << c.stored << '"';
    }
}

TEST_F(OnboardingAnswersStoreTest, StoredSourcesMatchRawValuesExactly) {
    for (auto source : allAcquisitionSources) {
        defaults.set(std::string(rawValue(source)), "onb_answer_source");
        EXPECT_EQ(store.source(), source);
    }
    for (const char* unknown : {"Other", "wordOfMouth", "tv", "", "facebook"}) {
        defaults.set(unknown, "onb_answer_source");
        EXPECT_EQ(store.source(), std::nullopt) << '"' << unknown << '"';
    }
    // A value of the wrong type under the key also reads as no answer, not as the source at
    // position 3.
    defaults.set(std::int64_t{3}, "onb_answer_source");
    EXPECT_EQ(store.source(), std::nullopt);
}

TEST_F(OnboardingAnswersStoreTest, WritesStoreRawValuesAndNothingRemovesTheKey) {
    store.setSource(AcquisitionSource::other);
    store.setOtherSourceText("a podcast");
    store.setIntent(UserIntent::unknownPeople);
    EXPECT_EQ(defaults.string("onb_answer_source"), "other");
    EXPECT_EQ(defaults.string("onb_answer_source_other"), "a podcast");
    EXPECT_EQ(defaults.string("onb_answer_intent"), "background");
    EXPECT_EQ(store.otherSourceText(), "a podcast");

    // The text has its own key: clearing it removes that key and leaves the source at "other".
    store.setOtherSourceText(std::nullopt);
    EXPECT_EQ(defaults.string("onb_answer_source"), "other");
    EXPECT_FALSE(defaults.object("onb_answer_source_other").has_value());

    store.setSource(std::nullopt);
    store.setIntent(std::nullopt);
    EXPECT_FALSE(defaults.object("onb_answer_source").has_value());
    EXPECT_FALSE(defaults.object("onb_answer_intent").has_value());
}

TEST_F(OnboardingAnswersStoreTest, AnswersAreReadBackByTheNextRun) {
    store.setSource(AcquisitionSource::wordOfMouth);
    store.setIntent(UserIntent::objects);
    // The first defaults object is still alive and no explicit save was made, so the answers must
    // be visible through the path alone.
    foundation::UserDefaults nextRunDefaults(defaults.filePath());
    UserDefaultsOnboardingAnswersStore nextRun(nextRunDefaults);
    EXPECT_EQ(nextRun.source(), AcquisitionSource::wordOfMouth);
    EXPECT_EQ(nextRun.otherSourceText(), std::nullopt);
    EXPECT_EQ(nextRun.intent(), UserIntent::objects);
}

TEST_F(OnboardingAnswersStoreTest, OtherTextThatIsNotUtf8IsStoredRepairedInsteadOfFailing) {
    struct Case {
        std::string typed;
        std::string stored;
    };
    // The lengths are passed because a string built from a bare literal would stop at the NUL in
    // "a\0b". Both the stray byte and the NUL become the three-byte replacement character. The
    // last literal is split so that the "b" is not read as part of the hex escape.
    const Case cases[] = {
        {std::string("ab\xff", 3), "ab\xEF\xBF\xBD"},
        {std::string("a\0b", 3), "a\xEF\xBF\xBD"
                                 "b"},
    };
    for (const auto& c : cases) {
        store.setOtherSourceText(c.typed);
        EXPECT_EQ(store.otherSourceText(), c.stored);
    }
}

TEST(OnboardingValueTypes, RawValuesAndOrder) {
    const char* intents[] = {"known", "background", "objects"};
    // The constant list bounds the loop, so a new intent needs its string added here at the same
    // position.
    for (std::size_t i = 0; i < allUserIntents.size(); ++i)
        EXPECT_EQ(rawValue(allUserIntents[i]), intents[i]);
    const char* sources[] = {"social_media", "search_engine", "ai_assistant", "app_store",
                             "tv_ad",        "word_of_mouth", "other"};
    for (std::size_t i = 0; i < allAcquisitionSources.size(); ++i)
        EXPECT_EQ(rawValue(allAcquisitionSources[i]), sources[i]);
}

TEST(OnboardingValueTypes, ScreensHaveTheirNamesAndSteps) {
    struct Case {
        OnboardingScreen screen;
        const char* raw;
        int step;
    };
    // The more reasons screen shares step 4 with sales, so a step number does not identify a
    // screen.
    const Case cases[] = {
        {OnboardingScreen::welcome, "welcome", 1},
        {OnboardingScreen::source, "source", 2},
        {OnboardingScreen::intent, "intent", 3},
        {OnboardingScreen::sales, "sales", 4},
        {OnboardingScreen::moreReasons, "more_reasons", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.screen), c.raw);
        EXPECT_EQ(step(c.screen), c.step) << c.raw;
    }
}

TEST(OnboardingValueTypes, RoutesCompareByCaseAndSalesIntent) {
    const auto salesKnown = OnboardingRoute::sales(UserIntent::knownPeople);
    EXPECT_EQ(salesKnown, OnboardingRoute::sales(UserIntent::knownPeople));
    EXPECT_NE(salesKnown, OnboardingRoute::sales(UserIntent::objects));
    EXPECT_NE(salesKnown, OnboardingRoute::source());
    EXPECT_NE(OnboardingRoute::source(), OnboardingRoute::intent());
    EXPECT_EQ(OnboardingRoute::intent(), OnboardingRoute::intent());
    EXPECT_EQ(salesKnown.salesIntent(), UserIntent::knownPeople);
    EXPECT_EQ(OnboardingRoute::source().salesIntent(), std::nullopt);

    // Seven routes go in and five remain: source and the sales route for known people each appear
    // twice. Sales routes with different intents stay apart. Equal routes must hash equally, or
    // the set could keep both copies.
    std::unordered_set<OnboardingRoute> routes{OnboardingRoute::source(),
                                               OnboardingRoute::intent(),
                                               salesKnown,
                                               OnboardingRoute::sales(UserIntent::unknownPeople),
                                               OnboardingRoute::sales(UserIntent::objects),
                                               OnboardingRoute::sales(UserIntent::knownPeople),
                                               OnboardingRoute::source()};
    EXPECT_EQ(routes.size(), 5u);
    EXPECT_EQ(std::hash<OnboardingRoute>{}(salesKnown),
              std::hash<OnboardingRoute>{}(OnboardingRoute::sales(UserIntent::knownPeople)));
}

} // namespace
} // namespace vx
