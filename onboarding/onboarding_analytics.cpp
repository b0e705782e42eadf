/*
 * Sends the onboarding's events along one path: the two screen methods build their parameters,
 * merge the caller's extras over them and hand the result to `logEvent`, which adds the common
 * stamp, cuts long text and calls the logger. They share the start time kept for each screen, so
 * `logScreenView` has to come before `logScreenComplete` for a duration to be measured. User
 * properties bypass all this and go straight to their setter.
 */
#include "onboarding/onboarding_analytics.h"

#include "platform/foundation/text.h"
#include "platform/ui/color.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace vx {

namespace {

// Extras win over what the caller of the merge has already put in.
void mergeInto(AnalyticsParameters& parameters, const AnalyticsParameters& extras) {
    for (const auto& [key, value] : extras)
        parameters.insert_or_assign(key, value);
}

} // namespace

OnboardingAnalytics::OnboardingAnalytics(std::shared_ptr<AnalyticsEventLogging> logger,
                                         std::shared_ptr<UserPropertySetter> userProperties)
    : OnboardingAnalytics(std::move(logger), std::move(userProperties), &foundation::Date::now,
                          &OnboardingAnalytics::currentAppearance) {}

// Members are initialised in the order the class declares them, so `now_` must stay declared
// before `flowStart_`, whose initialiser calls it. An empty clock throws std::bad_function_call
// there, before the assertion runs.
OnboardingAnalytics::OnboardingAnalytics(std::shared_ptr<AnalyticsEventLogging> logger,
                                         std::shared_ptr<UserPropertySetter> userProperties,
                                         std::function<foundation::Date()> now,
                                         std::function<std::string()> appearance)
    : logger_(std::move(logger)), userProperties_(std::move(userProperties)), now_(std::move(now)),
      flowStart_(now_()), appearance_(std::move(appearance)) {
    assert(logger_ && userProperties_ && appearance_ && "analytics needs its services");
}

std::string OnboardingAnalytics::currentAppearance() {
    return ui::TraitCollection::current().userInterfaceStyle == ui::UserInterfaceStyle::dark
               ? "dark"
               : "light";
}

double OnboardingAnalytics::roundedToOneDecimal(double seconds) {
    return std::round(seconds * 10) / 10; // std::round takes halves away from zero
}

void OnboardingAnalytics::logEvent(const std::string& name, OnboardingScreen screen,
                                   const AnalyticsParameters& parameters) {
    AnalyticsParameters stamped{
        {"flow_version", std::string(flowVersion)},
        {"screen", std::string(rawValue(screen))},
        {"step", std::int64_t{step(screen)}},
        // Asked now, so a switch of appearance shows from the next event on.
        {"appearance", appearance_()},
    };
    // Only strings are cut, by grapheme and not by byte, so an accented letter or emoji is never
    // split; numbers pass unchanged.
    for (const auto& [key, value] : parameters) {
        if (const auto* text = std::get_if<std::string>(&value))
            stamped.insert_or_assign(key, foundation::graphemePrefix(*text, maximumTextLength));
        else
            stamped.insert_or_assign(key, value);
    }
    logger_->logEvent(name, stamped);
}

void OnboardingAnalytics::logScreenView(OnboardingScreen screen,
                                        const AnalyticsParameters& extras) {
    // Counted before the event is built, so the first view has index 1.
    ++screenViews_;
    const auto now = now_();
    // A repeated view overwrites the earlier start. The same clock reading serves the event below,
    // so both times agree.
    screenStarts_.insert_or_assign(screen, now);
    AnalyticsParameters parameters{
        {"screen_view_index", screenViews_},
        {"seconds_since_start", roundedToOneDecimal(now.timeIntervalSince(flowStart_))},
    };
    mergeInto(parameters, extras);
    logEvent("onb_screen_view", screen, parameters);
}

void OnboardingAnalytics::logScreenComplete(OnboardingScreen screen, const std::string& action,
                                            const AnalyticsParameters& extras) {
    // The start time is read but not cleared, so completing a screen twice without a new view
    // measures both from the same start.
    AnalyticsParameters parameters{
        {"action", action},
        {"duration_s", secondsOnScreen(screen)},
    };
    mergeInto(parameters, extras);
    logEvent("onb_screen_complete", screen, parameters);
}

double OnboardingAnalytics::secondsOnScreen(OnboardingScreen screen) const {
    auto start = screenStarts_.find(screen);
    if (start == screenStarts_.end())
        return 0;
    // A view at 10.00 seconds read at 12.26 gives 2.26, reported as 2.3.
    return roundedToOneDecimal(now_().timeIntervalSince(start->second));
}

void OnboardingAnalytics::setUserProperty(const std::string& name, const std::string& value) {
    // The setter takes the value first and the name second, the reverse of this method's
    // parameters.
    userProperties_->setStringProperty(foundation::graphemePrefix(value, maximumUserPropertyLength),
                                       name);
}

} // namespace vx
