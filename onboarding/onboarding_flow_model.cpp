/*
 * Turns user actions into calls on the injected services and then, where the action moves on, a
 * change to the published path. An answer is stored before its analytics are sent and the path
 * changes last, so whoever observes a push finds the storing and reporting done. A source answer
 * stays in the published fields until it is submitted, whereas an intent is stored as soon as it
 * is tapped. Going back removes a route and leaves the answers standing.
 */
#include "onboarding/onboarding_flow_model.h"

#include "platform/foundation/character_set.h"
#include "platform/foundation/text.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace vx {

namespace {

std::string raw(UserIntent intent) {
    return std::string(rawValue(intent));
}
std::string raw(AcquisitionSource source) {
    return std::string(rawValue(source));
}

// Runs inside the initialiser of `selectedSource`, the first member that reads a service, so the
// check comes before any service is used. In the constructor's body it would come after the
// answers had been read.
const OnboardingAnswersStoring& checkedAnswers(const OnboardingFlowModel::Dependencies& d) {
    assert(d.analytics && d.answers && d.haptics && d.markIntroductionSeen &&
           "the onboarding model needs all its services");
    return *d.answers;
}

} // namespace

// Members are initialised in declaration order, so `dependencies` has taken over `given` before
// the answers are read. The later initialisers must use the member, because the parameter has been
// moved from.
OnboardingFlowModel::OnboardingFlowModel(Dependencies given)
    : combine::ObservableObject(Confinement::mainThread), dependencies(std::move(given)),
      path(*this),
      // Restored as initial values, so nothing is announced.
      selectedSource(*this, checkedAnswers(dependencies).source()),
      otherSourceText(*this, dependencies.answers->otherSourceText().value_or(std::string())),
      intent(*this, dependencies.answers->intent()) {
    dependencies.analytics->setUserProperty("onboarding_version", flowVersion);
}

void OnboardingFlowModel::getStarted(std::int64_t slidesSeen) {
    auto& analytics = *dependencies.analytics;
    dependencies.haptics->playImpact(ui::ImpactFeedbackStyle::medium);
    analytics.logEvent("onb_welcome_get_started", OnboardingScreen::welcome,
                       {{"slides_seen", slidesSeen}});
    analytics.logScreenComplete(OnboardingScreen::welcome, "get_started",
                                {{"slides_seen", slidesSeen}});
    path.modify([](auto& routes) { routes.push_back(OnboardingRoute::source()); });
}

// A restored answer and one chosen earlier in this run both count as previous, even if the latter
// was never submitted.
void OnboardingFlowModel::sourceShown() {
    dependencies.analytics->logScreenView(
        OnboardingScreen::source, {{"has_previous_answer", selectedSource.value().has_value()}});
}

// With nothing stored, a tap on tvAd plays both haptics and reports the previous option "none"
// with count 1; a tap on other then plays one haptic and reports count 2. A restored answer counts
// as previous, so the first change after a restart plays one haptic but still reports count 1.
void OnboardingFlowModel::selectSource(AcquisitionSource source) {
    const auto previous = selectedSource.value();
    if (previous == source)
        return;
    dependencies.haptics->playSelection();
    // The first answer gets a little more weight than a change of mind.
    if (!previous)
        dependencies.haptics->playImpact(ui::ImpactFeedbackStyle::light);
    ++sourceChanges_;
    selectedSource = source;
    dependencies.analytics->logEvent("onb_source_option_selected", OnboardingScreen::source,
                                     {{"option", raw(source)},
                                      {"previous_option", previous ? raw(*previous) : "none"},
                                      {"selection_count", sourceChanges_}});
}

void OnboardingFlowModel::submitSource() {
    const auto chosen = selectedSource.value();
    if (!chosen)
        return;
    const AcquisitionSource source = *chosen;
    // Text typed under Other and then left for another answer is not part of the answer.
    const std::string otherText = source == AcquisitionSource::other
                                      ? sanitizedOtherText(otherSourceText.value())
                                      : std::string();
    auto& answers = *dependencies.answers;
    answers.setSource(source);
    // Passing nullopt tells the store that there is no text now, so an answer changed from Other
    // does not leave the earlier text beside it.
    answers.setOtherSourceText(otherText.empty() ? std::nullopt : std::optional(otherText));

    auto& analytics = *dependencies.analytics;
    analytics.logEvent(
        "onb_source_submitted", OnboardingScreen::source,
        {{"source", raw(source)},
         {"other_text", otherText},
         {"other_text_length", static_cast<std::int64_t>(foundation::graphemeCount(otherText))},
         {"other_text_provided", !otherText.empty()},
         {"selection_count", sourceChanges_},
         {"duration_s", analytics.secondsOnScreen(OnboardingScreen::source)}});
    analytics.setUserProperty("acquisition_source", raw(source));
    // An earlier value stays: the property is never cleared.
    if (!otherText.empty())
        analytics.setUserProperty("acquisition_source_other", otherText);
    analytics.logScreenComplete(OnboardingScreen::source, "continue", {{"source", raw(source)}});
    path.modify([](auto& routes) { routes.push_back(OnboardingRoute::intent()); });
}

// The cut comes last, so blanks at the start do not use up the limit: three spaces and 100 letters
// keep all 100 letters. Text made only of white space comes out empty, which submitSource treats
// as no text given.
std::string OnboardingFlowModel::sanitizedOtherText(std::string_view text) {
    // One space per line-break scalar, so CR LF becomes two.
    const auto oneLine =
        foundation::replacingCharacters(text, foundation::CharacterSet::newlines(), " ");
    const auto trimmed =
        foundation::trimmingCharacters(oneLine, foundation::CharacterSet::whitespacesAndNewlines());
    return foundation::graphemePrefix(trimmed, maximumOtherTextLength);
}

// Unlike selectSource, this does not compare with the earlier choice: a user who came back and
// taps the same card again must still move on, so it is stored, reported and pushed again.
void OnboardingFlowModel::selectIntent(UserIntent chosen) {
    dependencies.haptics->playImpact(ui::ImpactFeedbackStyle::medium);
    intent = chosen;
    dependencies.answers->setIntent(chosen);
    auto& analytics = *dependencies.analytics;
    analytics.logEvent("onb_intent_selected", OnboardingScreen::intent,
                       {{"intent", raw(chosen)},
                        {"duration_s", analytics.secondsOnScreen(OnboardingScreen::intent)}});
    analytics.setUserProperty("user_intent", raw(chosen));
    analytics.logScreenComplete(OnboardingScreen::intent, "intent_selected",
                                {{"intent", raw(chosen)}});
    path.modify([chosen](auto& routes) { routes.push_back(OnboardingRoute::sales(chosen)); });
}

// For example, 0.375 gives 37.5 and is reported as 38, 1.2 gives 100, and an infinite value gives
// 0, not 100, because the finite check comes before the clamp.
void OnboardingFlowModel::beforeAfterDragged(UserIntent chosen, OnboardingScreen screen,
                                             double largestReveal) {
    // A reveal is a fraction of the view's width. One that is not a number (a view measured
    // before it had a width) counts as nothing rather than stopping the app, and one outside
    // 0...1 is held to it, so the percentage is always 0...100.
    const double fraction = std::isfinite(largestReveal) ? std::clamp(largestReveal, 0.0, 1.0) : 0;
    // std::llround takes halves away from zero.
    const std::int64_t percent = std::llround(fraction * 100);
    dependencies.analytics->logEvent("onb_before_after_dragged", screen,
                                     {{"intent", raw(chosen)}, {"max_reveal_pct", percent}});
}

void OnboardingFlowModel::openMoreReasons(UserIntent chosen) {
    dependencies.haptics->playImpact(ui::ImpactFeedbackStyle::light);
    // Stays true after the sheet closes, so that continueFromSales can still report it.
    openedMoreReasons = true;
    auto& analytics = *dependencies.analytics;
    analytics.logEvent("onb_more_reasons_opened", OnboardingScreen::sales,
                       {{"intent", raw(chosen)}});
    // The sheet's own view starts its timing.
    analytics.logScreenView(OnboardingScreen::moreReasons, {{"intent", raw(chosen)}});
}

void OnboardingFlowModel::closeMoreReasons(UserIntent chosen, const std::string& method) {
    auto& analytics = *dependencies.analytics;
    analytics.logEvent(
        "onb_more_reasons_closed", OnboardingScreen::moreReasons,
        {{"intent", raw(chosen)},
         {"method", method},
         {"open_duration_s", analytics.secondsOnScreen(OnboardingScreen::moreReasons)}});
    analytics.logScreenComplete(OnboardingScreen::moreReasons, method, {{"intent", raw(chosen)}});
}

void OnboardingFlowModel::continueFromSales(UserIntent chosen) {
    dependencies.haptics->playImpact(ui::ImpactFeedbackStyle::medium);
    auto& analytics = *dependencies.analytics;
    analytics.logEvent("onb_sales_continue", OnboardingScreen::sales,
                       {{"intent", raw(chosen)},
                        {"opened_more_reasons", openedMoreReasons},
                        {"duration_s", analytics.secondsOnScreen(OnboardingScreen::sales)}});
    analytics.logScreenComplete(OnboardingScreen::sales, "continue", {{"intent", raw(chosen)}});
    // The stage turns complete and the main view closes the onboarding; the path stays.
    dependencies.markIntroductionSeen();
}

// Both events are sent even when the path is empty; only the pop is guarded, because pop_back on
// an empty vector is undefined. From [source, intent] the path becomes [source], whichever
// `screen` was given.
void OnboardingFlowModel::goBack(OnboardingScreen screen) {
    auto& analytics = *dependencies.analytics;
    analytics.logEvent("onb_back_tapped", screen);
    analytics.logScreenComplete(screen, "back");
    if (!path.value().empty())
        path.modify([](auto& routes) { routes.pop_back(); });
}

} // namespace vx
