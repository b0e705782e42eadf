/*
 * Checks how event names are cleaned and which analytics calls result from logging an event or
 * making a GeneralError. The cleaning cases call the static function directly, while the other
 * tests put recording clients in place and compare the calls they receive. Neither the logger nor
 * GeneralError is handed a client, so the recorder has to exist before the code under test runs.
 */
#include "app/services/firebase_analytics_logger.h"
#include "services/general_error.h"
#include "tests/support/recording_analytics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vx {
namespace {

using ::testing::ElementsAre;
using testing::RecordedCall;
using testing::RecordingAnalyticsClients;

// One row of the cleaning table. The label becomes part of the generated test's name, so it has to
// be unique and made of characters GoogleTest accepts there.
struct CleaningCase {
    const char* label;
    std::string name;
    std::string expected;
};

class CleanEventNameTest : public ::testing::TestWithParam<CleaningCase> {};

TEST_P(CleanEventNameTest, KeepsLettersMarksNumbersAndUnderscoresUpToForty) {
    EXPECT_EQ(FirebaseAnalyticsLogger::cleanEventName(GetParam().name), GetParam().expected);
}

// The limit counts whole characters, not code points. In clusterAtTheLimitKeptWhole, 39 letters
// plus "e" with its accent make 40 characters from 41 code points, so the accent stays and "xyz"
// is cut. In markJoiningAKeptLetterCountsOnce, the accent joins the 39th "f", "g" becomes the
// fortieth character and "h" is cut.
INSTANTIATE_TEST_SUITE_P(
    Names, CleanEventNameTest,
    ::testing::Values(
        CleaningCase{"schemeNameUnchanged", "photoResult_s_removed", "photoResult_s_removed"},
        CleaningCase{"punctuationDroppedAndClosedUp", "photo-result. s removed!",
                     "photoresultsremoved"},
        CleaningCase{"accentsDigitsUnderscoresKept", "caf\u00e9_2_\u00fcber",
                     "caf\u00e9_2_\u00fcber"},
        // "e" followed by a combining acute accent is one character made of a letter and a mark.
        CleaningCase{"combiningAccentKeptWhole", "cafe\u0301", "cafe\u0301"},
        CleaningCase{"emojiAndFlagsDropped", "a\U0001F600b\U0001F1EB\U0001F1F7c", "abc"},
        CleaningCase{"onlyDroppedCharactersGiveEmpty", "- . ,!?", ""},
        CleaningCase{"fiftyLettersKeepForty", std::string(50, 'a'), std::string(40, 'a')},
        CleaningCase{"fortyKeptThenSpaceAndMore", std::string(40, 'b') + " more",
                     std::string(40, 'b')},
        // A dropped character does not count toward the forty.
        CleaningCase{"droppedCharactersDoNotCount", "-" + std::string(41, 'c'),
                     std::string(40, 'c')},
        // Forty kept characters that end in a mark-bearing cluster stay whole.
        CleaningCase{"clusterAtTheLimitKeptWhole", std::string(39, 'd') + "e\u0301xyz",
                     std::string(39, 'd') + "e\u0301"},
        // A line break stands between a letter and an accent; once it is dropped the accent joins
        // the letter, so the result still has room for one more character.
        CleaningCase{"markJoiningAKeptLetterCountsOnce", std::string(39, 'f') + "\n\u0301gh",
                     std::string(39, 'f') + "\u0301g"}),
    [](const auto& info) { return std::string(info.param.label); });

// ElementsAre compares the whole list in order, so a swapped order, a repeated call or an extra
// one fails the test.
TEST(FirebaseAnalyticsLoggerTest, SendsCleanedNameToBackendFirstThenProduct) {
    RecordingAnalyticsClients clients;
    FirebaseAnalyticsLogger().logEvent("remote_inpaint_failed");
    EXPECT_THAT(
        clients.calls(),
        ElementsAre(
            RecordedCall{"backend.logEvent", "remote_inpaint_failed", std::nullopt, std::nullopt},
            RecordedCall{"product.capture", "remote_inpaint_failed", std::nullopt, std::nullopt}));
}

TEST(FirebaseAnalyticsLoggerTest, ParametersArriveUnchangedOnBothServices) {
    RecordingAnalyticsClients clients;
    const AnalyticsParameters parameters{{"reason", std::string("background")},
                                         {"age_minutes", std::int64_t{7}},
                                         {"offers_save_as_new", true}};
    // The space and the full stop are dropped from the name only; the parameter keys and values go
    // through as given, underscores included.
    FirebaseAnalyticsLogger().logEvent("photo result.persisted", parameters);
    EXPECT_THAT(
        clients.calls(),
        ElementsAre(
            RecordedCall{"backend.logEvent", "photoresultpersisted", parameters, std::nullopt},
            RecordedCall{"product.capture", "photoresultpersisted", parameters, std::nullopt}));
    // An integer stays an integer.
    EXPECT_TRUE(
        std::holds_alternative<std::int64_t>(clients.calls()[0].parameters->at("age_minutes")));
}

// Every character of "- -" is dropped, leaving an empty name. The event is not skipped: both
// services still get a call. The size is asserted first because the lines after it index into the
// list.
TEST(FirebaseAnalyticsLoggerTest, EmptyCleanedNameIsStillSent) {
    RecordingAnalyticsClients clients;
    FirebaseAnalyticsLogger().logEvent("- -");
    ASSERT_EQ(clients.calls().size(), 2u);
    EXPECT_EQ(clients.calls()[0].name, "");
    EXPECT_EQ(clients.calls()[1].name, "");
}

// Making the error is enough to report it, with no throw needed. The message is passed both as the
// exception's text and as a "message" parameter, and the single expected element shows that the
// backend receives nothing.
TEST(GeneralErrorTest, MakingReportsOneExceptionAndLogsNoEvent) {
    RecordingAnalyticsClients clients;
    const GeneralError error = GeneralError::make("Could not convert CIImage to CGImage");
    EXPECT_STREQ(error.what(), "Could not convert CIImage to CGImage");
    EXPECT_EQ(error.message(), "Could not convert CIImage to CGImage");
    EXPECT_THAT(
        clients.calls(),
        ElementsAre(RecordedCall{
            "product.captureException", "Could not convert CIImage to CGImage",
            AnalyticsParameters{{"message", std::string("Could not convert CIImage to CGImage")}},
            std::nullopt}));
}

// make and report each send one exception, and equal messages are not merged, so code that makes
// an error and then reports the same text counts it twice.
TEST(GeneralErrorTest, SameMessageMadeTwiceIsReportedTwice) {
    RecordingAnalyticsClients clients;
    (void)GeneralError::make("No file URL");
    GeneralError::report("No file URL");
    EXPECT_EQ(clients.calls("product.captureException").size(), 2u);
}

// Catching by reference to the base class keeps the message, so callers that know only
// std::exception can still read it.
TEST(GeneralErrorTest, CrossesThrowAsStdException) {
    RecordingAnalyticsClients clients;
    try {
        throw GeneralError::make("Data missing");
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "Data missing");
    }
}

} // namespace
} // namespace vx
