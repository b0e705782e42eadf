/*
 * Names and logs the photo-picking screen's states and actions as analytics events, and prints
 * both to streams. An event's name is a fixed prefix plus a suffix chosen from the value, and the
 * logging methods and the action's printer build on that name.
 */
#include "editing/picking/find_a_target_flow_view_state.h"

#include <cassert>
#include <utility>

namespace vx {

std::string FindATargetFlowViewState::analyticsEventName() const {
    const std::string prefix = "selectPhotoFlow_s_";
    if (showLoading)
        return prefix + "loading";
    if (errorMessage)
        return prefix + "error";
    return prefix + "ready";
}

void FindATargetFlowViewState::logAnalyticsEvent(AnalyticsEventLogging& analytics) const {
    // Tests loading first, as the name does: with loading on and an error set, the event is
    // "selectPhotoFlow_s_loading" and carries no message.
    if (!showLoading && errorMessage) {
        analytics.logEvent(analyticsEventName(), AnalyticsParameters{{"content", *errorMessage}});
        return;
    }
    analytics.logEvent(analyticsEventName());
}

std::ostream& operator<<(std::ostream& out, const FindATargetFlowViewState& state) {
    out << "{bodyTextKey: " << state.bodyTextKey << ", showLoading: " << state.showLoading
        << ", errorMessage: ";
    if (state.errorMessage)
        out << '"' << *state.errorMessage << '"';
    else
        out << "none";
    return out << ", showCannotAccessImageMessage: " << state.showCannotAccessImageMessage << "}";
}

FindATargetFlowViewAction
FindATargetFlowViewAction::photoPicked(std::shared_ptr<PhotoSelection> selection) {
    // Checked only in builds with assertions; otherwise a null selection passes into the action.
    assert(selection && "a pick needs its selection");
    return {Kind::photoPicked, std::move(selection)};
}

std::string FindATargetFlowViewAction::analyticsEventName() const {
    const std::string prefix = "selectPhotoFlow_a_";
    switch (kind) {
    case Kind::photoPicked:
        return prefix + "photoPicked";
    case Kind::clearError:
        return prefix + "clearError";
    case Kind::clearAccessMessage:
        // The event's suffix differs from the enumerator's name.
        return prefix + "cancelAccessMessage";
    case Kind::goToAccessSettings:
        return prefix + "goToAccessSettings";
    }
    // Reached only by a value outside the enumerators; without assertions the bare prefix is
    // returned.
    assert(false && "unknown picking action");
    return prefix;
}

void FindATargetFlowViewAction::logAnalyticsEvent(AnalyticsEventLogging& analytics) const {
    analytics.logEvent(analyticsEventName());
}

std::ostream& operator<<(std::ostream& out, const FindATargetFlowViewAction& action) {
    return out << action.analyticsEventName();
}

} // namespace vx
