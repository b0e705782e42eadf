/*
 * Checks the object that stamps onboarding events, numbers and times screen views, and passes on
 * user properties. The fixture gives it a recording logger, a recording property setter and two
 * closures that read the fixture's own time and appearance, so a test changes a field and the next
 * event sees it. Events are read back from the logger, mostly the newest one through
 * lastParameters(), while user properties land in the setter. Durations depend on the order of
 * calls: a screen view starts the time of its screen, and a completion measures from there.
 */
#include "onboarding/onboarding_analytics.h"
#include "platform/ui/color.h"
#include "tests/support/recording_analytics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace vx {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Keeps each property in the order it was set. The value comes before the name in the call, but
// the pairs are stored name first, so that expectations read as name and value.
class RecordingUserPropertySetter final : public UserPropertySetter {
public:
    void setStringProperty(const std::string& value, const std::string& name) override {
        properties.emplace_back(name, value);
    }
    std::vector<std::pair<std::string, std::string>> properties;
};

class OnboardingAnalyticsTest : public ::testing::Test {
protected:
    // The clock starts at an arbitrary date; `advance` moves it on by hand.
    void advance(double seconds) { now = now.addingTimeInterval(seconds); }

    // The parameters of the newest event. With no event it records a failure and returns an empty
    // set, because back() on an empty list is undefined and a fatal assertion cannot be used in a
    // function that returns a value.
    AnalyticsParameters lastParameters() const {
        auto events = logger->events();
        EXPECT_FALSE(events.empty());
        return events.empty() ? AnalyticsParameters{} : events.back().parameters.value();
    }

    // Has to stand above `analytics`: the object takes its start time from this clock when it is
    // made, so the date must be set by then.
    foundation::Date now = foundation::Date::sinceReferenceDate(700'000'000);
    std::string appearance = "light";
    std::shared_ptr<vx::testing::RecordingEventLogger> logger =
        std::make_shared<vx::testing::RecordingEventLogger>();
    std::shared_ptr<RecordingUserPropertySetter> properties =
        std::make_shared<RecordingUserPropertySetter>();
    // Both closures read the fields through `this` at each call, so changing `now` or `appearance`
    // takes effect without making a new object.
    OnboardingAnalytics analytics{logger, properties, [this] { return now; },
                                  [this] { return appearance; }};
};

TEST_F(OnboardingAnalyticsTest, EventsCarryTheStampAndCallerValuesWin) {
    analytics.logEvent("onb_intent_selected", OnboardingScreen::moreReasons,
                       {{"intent", std::string("objects")}});
    EXPECT_EQ(logger->events().back().name, "onb_intent_selected");
    // Compares the whole set, so an extra parameter would fail as well as a missing one. Four
    // entries are the stamp and the fifth is the caller's.
    EXPECT_EQ(lastParameters(), (AnalyticsParameters{{"flow_version", std::string("v3")},
                                                     {"screen", std::string("more_reasons")},
                                                     {"step", std::int64_t{4}},
                                                     {"appearance", std::string("light")},
                                                     {"intent", std::string("objects")}}));

    // The caller uses two names of the stamp itself, and both of its values replace the stamped
    // ones.
    analytics.logEvent("x", OnboardingScreen::source,
                       {{"screen", std::string("mine")}, {"step", std::int64_t{9}}});
    EXPECT_EQ(lastParameters().at("screen"), AnalyticsValue(std::string("mine")));
    EXPECT_EQ(lastParameters().at("step"), AnalyticsValue(std::int64_t{9}));
}

TEST_F(OnboardingAnalyticsTest, LongTextIsCutToHundredCharactersOtherValuesPassUnchanged) {
    std::string accented;
    // "e" followed by U+0301 is one character to the reader but two scalars and three bytes in
    // UTF-8. A cut by bytes or by scalars would therefore give a different result from a cut by
    // characters.
    for (int i = 0; i < 150; ++i)
        accented += "e\xCC\x81"; // one character of two scalars
    analytics.logEvent("onb_source_submitted", OnboardingScreen::source,
                       {{"other_text", std::string(150, 'a')},
                        {"accented", accented},
                        {"other_text_length", std::int64_t{150}},
                        {"duration_s", 1.25},
                        {"other_text_provided", true}});
    const auto parameters = lastParameters();
    EXPECT_EQ(parameters.at("other_text"), AnalyticsValue(std::string(100, 'a')));
    // One hundred characters of three bytes each, hence 300 bytes.
    EXPECT_EQ(std::get<std::string>(parameters.at("accented")), accented.substr(0, 300));
    EXPECT_EQ(parameters.at("other_text_length"), AnalyticsValue(std::int64_t{150}));
    EXPECT_EQ(parameters.at("duration_s"), AnalyticsValue(1.25));
    EXPECT_EQ(parameters.at("other_text_provided"), AnalyticsValue(true));
}

TEST_F(OnboardingAnalyticsTest, ScreenViewsAreNumberedAndTimedFromCreation) {
    const OnboardingScreen straightRun[] = {OnboardingScreen::welcome, OnboardingScreen::source,
                                            OnboardingScreen::intent, OnboardingScreen::sales,
                                            OnboardingScreen::moreReasons};
    std::int64_t expectedIndex = 0;
    for (auto screen : straightRun) {
        // One second before each view makes the seconds since the start equal to the view's
        // number: the third view has index 3 and 3.0 seconds.
        advance(1);
        analytics.logScreenView(screen);
        const auto parameters = lastParameters();
        EXPECT_EQ(logger->events().back().name, "onb_screen_view");
        // The increment happens here, and the next check relies on it, so the two lines cannot
        // change places.
        EXPECT_EQ(parameters.at("screen_view_index"), AnalyticsValue(++expectedIndex));
        EXPECT_EQ(parameters.at("seconds_since_start"), AnalyticsValue(double(expectedIndex)));
        EXPECT_EQ(parameters.at("screen"), AnalyticsValue(std::string(rawValue(screen))));
    }
}

TEST_F(OnboardingAnalyticsTest, SecondsSinceStartAreRoundedToOneDecimal) {
    struct Case {
        double after;
        double reported;
    };
    const Case cases[] = {{12.34, 12.3}, {0.04, 0.0}};
    for (const auto& c : cases) {
        // A new object for each case, so that its start is the present `now` and the time passed
        // is exactly the one in the table.
        OnboardingAnalytics fresh{logger, properties, [this] { return now; },
                                  [this] { return appearance; }};
        const auto start = now;
        now = start.addingTimeInterval(c.after);
        fresh.logScreenView(OnboardingScreen::welcome);
        EXPECT_DOUBLE_EQ(std::get<double>(lastParameters().at("seconds_since_start")), c.reported)
            << c.after;
        // Puts the clock back. The fixture's own object started at this date, and the check after
        // the loop needs its elapsed time to begin at zero.
        now = start;
    }
    // 12.36 seconds on the clock that the fixture made the object with.
    advance(12.36);
    analytics.logScreenView(OnboardingScreen::welcome);
    // 12.36 goes up to 12.4, where cutting off the digits would give 12.3.
    EXPECT_DOUBLE_EQ(std::get<double>(lastParameters().at("seconds_since_start")), 12.4);
}

TEST(OnboardingAnalyticsRounding, HalvesGoAwayFromZero) {
    // 2.25 is exact in binary, so this is a true tie: 22.5 tenths go to 23, giving 2.3, where
    // rounding to even would give 2.2. In the same way -2.5 tenths go to -3 and give -0.3.
    EXPECT_DOUBLE_EQ(OnboardingAnalytics::roundedToOneDecimal(2.25), 2.3);
    EXPECT_DOUBLE_EQ(OnboardingAnalytics::roundedToOneDecimal(0.04), 0.0);
    EXPECT_DOUBLE_EQ(OnboardingAnalytics::roundedToOneDecimal(0.05), 0.1);
    EXPECT_DOUBLE_EQ(OnboardingAnalytics::roundedToOneDecimal(-0.25), -0.3);
}

TEST_F(OnboardingAnalyticsTest, ExtrasWinOverScreenViewParameters) {
    analytics.logScreenView(OnboardingScreen::source, {{"has_previous_answer", true},
                                                       {"screen_view_index", std::int64_t{42}}});
    const auto parameters = lastParameters();
    EXPECT_EQ(parameters.at("has_previous_answer"), AnalyticsValue(true));
    // The extra value replaces the object's own number in the event; this first view would
    // otherwise carry index 1.
    EXPECT_EQ(parameters.at("screen_view_index"), AnalyticsValue(std::int64_t{42}));
}

TEST_F(OnboardingAnalyticsTest, CompletionMeasuresFromTheLatestViewOfTheScreen) {
    analytics.logScreenComplete(OnboardingScreen::intent, "back");
    EXPECT_EQ(logger->events().back().name, "onb_screen_complete");
    // Without a view there is no start to measure from, and the duration is 0 instead of the time
    // since the object was made.
    EXPECT_EQ(lastParameters().at("duration_s"), AnalyticsValue(0.0)) << "never viewed";
    EXPECT_EQ(lastParameters().at("action"), AnalyticsValue(std::string("back")));

    analytics.logScreenView(OnboardingScreen::source);
    advance(5);
    analytics.logScreenView(OnboardingScreen::intent);
    advance(2);
    analytics.logScreenView(OnboardingScreen::source); // back again
    // Only the time since the second view of the source counts: 1.25 seconds, rounded to 1.3.
    // Measured from its first view it would be 5 + 2 + 1.25 = 8.25.
    advance(1.25);
    EXPECT_DOUBLE_EQ(analytics.secondsOnScreen(OnboardingScreen::source), 1.3);
    analytics.logScreenComplete(OnboardingScreen::source, "continue",
                                {{"source", std::string("tv_ad")}, {"action", std::string("x")}});
    const auto parameters = lastParameters();
    EXPECT_DOUBLE_EQ(std::get<double>(parameters.at("duration_s")), 1.3);
    EXPECT_EQ(parameters.at("source"), AnalyticsValue(std::string("tv_ad")));
    // The caller's "x" wins over the "continue" passed as the action, as with the stamp.
    EXPECT_EQ(parameters.at("action"), AnalyticsValue(std::string("x")));
    // The intent screen was last viewed 2 + 1.25 = 3.25 seconds ago, which rounds to 3.3. Viewing
    // or completing another screen does not stop its time.
    EXPECT_DOUBLE_EQ(analytics.secondsOnScreen(OnboardingScreen::intent), 3.3);
}

TEST_F(OnboardingAnalyticsTest, AppearanceIsReadAtEachEvent) {
    analytics.logEvent("first", OnboardingScreen::welcome);
    appearance = "dark";
    analytics.logEvent("second", OnboardingScreen::welcome);
    const auto events = logger->events();
    // The first event keeps "light" although the appearance changed after it, so the value is
    // copied into the event when it is logged.
    EXPECT_EQ(events[0].parameters->at("appearance"), AnalyticsValue(std::string("light")));
    EXPECT_EQ(events[1].parameters->at("appearance"), AnalyticsValue(std::string("dark")));
}

TEST(OnboardingAnalyticsAppearance, FollowsTheCurrentInterfaceStyle) {
    // The current style is shared by the whole process, so it is saved here and put back at the
    // end for the tests that follow.
    const auto saved = ui::TraitCollection::current();
    struct Case {
        ui::UserInterfaceStyle style;
        const char* expected;
    };
    // An unspecified style counts as light; only dark gives "dark".
    const Case cases[] = {{ui::UserInterfaceStyle::unspecified, "light"},
                          {ui::UserInterfaceStyle::light, "light"},
                          {ui::UserInterfaceStyle::dark, "dark"}};
    for (const auto& c : cases) {
        ui::TraitCollection::setCurrent(ui::TraitCollection{c.style});
        EXPECT_EQ(OnboardingAnalytics::currentAppearance(), c.expected);
    }
    // The default appearance action of a production object asks at each event.
    auto logger = std::make_shared<vx::testing::RecordingEventLogger>();
    // Made without a clock or an appearance closure, so the defaults are used. The loop ended on
    // the dark case, which is why the first event below expects "dark".
    OnboardingAnalytics analytics(logger, std::make_shared<RecordingUserPropertySetter>());
    analytics.logEvent("e", OnboardingScreen::welcome);
    ui::TraitCollection::setCurrent(ui::TraitCollection{ui::UserInterfaceStyle::light});
    analytics.logEvent("e", OnboardingScreen::welcome);
    EXPECT_EQ(logger->events()[0].parameters->at("appearance"),
              AnalyticsValue(std::string("dark")));
    EXPECT_EQ(logger->events()[1].parameters->at("appearance"),
              AnalyticsValue(std::string("light")));
    ui::TraitCollection::setCurrent(saved);
}

TEST_F(OnboardingAnalyticsTest, UserPropertiesAreCutToThirtySixCharacters) {
    // User properties have a shorter limit than the 100 characters of event parameters: 40 letters
    // become 36, while the short "v3" passes whole.
    analytics.setUserProperty("acquisition_source_other", std::string(40, 'x'));
    analytics.setUserProperty("onboarding_version", "v3");
    EXPECT_THAT(properties->properties,
                ElementsAre(Pair("acquisition_source_other", std::string(36, 'x')),
                            Pair("onboarding_version", "v3")));
    // Setting a property goes to the setter alone and logs no event.
    EXPECT_TRUE(logger->events().empty());
}

} // namespace
} // namespace vx
