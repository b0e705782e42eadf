// The one way onboarding events leave the app. Each event is stamped with the flow version, the
// screen, its step and the light or dark appearance of the moment; long text values are cut; each
// screen's time on screen and the run's screen views are counted; the onboarding's user properties
// are set. Everything goes through the app's event logger and user-property setter, so it reaches
// both analytics services like any other event.
#pragma once

#include "app/services/user_property_setter.h"
#include "onboarding/onboarding_answers.h"
#include "platform/foundation/date.h"
#include "services/analytics_event_logging.h"
#include "services/analytics_parameters.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vx {

/// Stamps, times and sends the onboarding's events; one object per run.
///
///     OnboardingAnalytics analytics(logger, userProperties);
///     analytics.logScreenView(OnboardingScreen::welcome);
///     ...
///     analytics.logScreenComplete(OnboardingScreen::welcome, "get_started",
///                                 {{"slides_seen", std::int64_t{3}}});
///
/// Nothing fails: sends are fire-and-forget, and a screen never viewed has spent 0 seconds.
///
/// Main thread only (the flow model and the screens call it).
class OnboardingAnalytics {
public:
    /// The version of the flow, stamped as "flow_version".
    static constexpr const char* flowVersion = "v3";
    /// Longest text value of an event parameter, in characters.
    static constexpr std::size_t maximumTextLength = 100;
    /// Longest user-property value, in characters.
    static constexpr std::size_t maximumUserPropertyLength = 36;

    /// With the current date as the clock and the device's appearance; `flowStart` is now.
    OnboardingAnalytics(std::shared_ptr<AnalyticsEventLogging> logger,
                        std::shared_ptr<UserPropertySetter> userProperties);
    /// With a clock and an appearance of the caller's (tests); `flowStart` is `now()`.
    OnboardingAnalytics(std::shared_ptr<AnalyticsEventLogging> logger,
                        std::shared_ptr<UserPropertySetter> userProperties,
                        std::function<foundation::Date()> now,
                        std::function<std::string()> appearance);

    /// "dark" while the current interface style is dark, "light" for light and unspecified.
    static std::string currentAppearance();

    /// Sends `name` with the stamp, then `parameters` (text cut to 100 characters; a caller's key
    /// replaces a stamp entry of the same key).
    void logEvent(const std::string& name, OnboardingScreen screen,
                  const AnalyticsParameters& parameters = {});
    /// Counts and times a view of `screen` and sends "onb_screen_view" with "screen_view_index",
    /// "seconds_since_start" and `extras` (which win on a shared key).
    void logScreenView(OnboardingScreen screen, const AnalyticsParameters& extras = {});
    /// Sends "onb_screen_complete" with "action", "duration_s" and `extras` (which win).
    void logScreenComplete(OnboardingScreen screen, const std::string& action,
                           const AnalyticsParameters& extras = {});
    /// Seconds, to one decimal, since the latest view of `screen` was logged; 0 if never.
    double secondsOnScreen(OnboardingScreen screen) const;
    /// Sets the user property `name` to the first 36 characters of `value`.
    void setUserProperty(const std::string& name, const std::string& value);

    /// Seconds rounded to one decimal, halves away from zero (2.25 → 2.3, 0.04 → 0.0).
    static double roundedToOneDecimal(double seconds);

private:
    std::shared_ptr<AnalyticsEventLogging> logger_;
    std::shared_ptr<UserPropertySetter> userProperties_;
    std::function<foundation::Date()> now_;
    foundation::Date flowStart_;
    std::map<OnboardingScreen, foundation::Date> screenStarts_;
    std::int64_t screenViews_ = 0;
    std::function<std::string()> appearance_;
};

} // namespace vx
