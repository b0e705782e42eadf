// What the photo-picking screen draws and what it reports: its state, published by the screen's
// model, and its actions, sent by the screen. Both log themselves as analytics events, so the
// analytics decorator can stand in for any model of this screen.
#pragma once

#include "pipeline/photos/image_references.h"
#include "services/analytics_event_logging.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace vx {

/// Everything the photo-picking screen draws.
struct FindATargetFlowViewState {
    /// Localisation key of a body text for the screen; the screen itself does not show it.
    std::string bodyTextKey;
    /// When true, a full-screen progress message replaces the content.
    bool showLoading = false;
    /// When it becomes set, the error alert is shown with this message key.
    std::optional<std::string> errorMessage;
    /// When it turns true, the cannot-access alert is shown.
    bool showCannotAccessImageMessage = false;

    friend bool operator==(const FindATargetFlowViewState&,
                           const FindATargetFlowViewState&) = default;

    /// "selectPhotoFlow_s_loading" while loading, else "selectPhotoFlow_s_error" while an error
    /// is set, else "selectPhotoFlow_s_ready".
    std::string analyticsEventName() const;
    /// Logs `analyticsEventName()`; the error event carries {"content": the message}.
    void logAnalyticsEvent(AnalyticsEventLogging& analytics) const;
};

std::ostream& operator<<(std::ostream& out, const FindATargetFlowViewState& state);

/// The photo-picking screen's requests to its model.
struct FindATargetFlowViewAction {
    enum class Kind {
        photoPicked,        ///< The user picked a photo that has a library identifier.
        clearError,         ///< The error alert's button was tapped.
        clearAccessMessage, ///< The cannot-access alert's cancel button was tapped.
        goToAccessSettings, ///< The cannot-access alert's open-settings button was tapped.
    };

    Kind kind = Kind::clearError;
    /// The picked photo (`photoPicked` only), shared by every later step of the erase.
    std::shared_ptr<PhotoSelection> photoSelection;

    static FindATargetFlowViewAction photoPicked(std::shared_ptr<PhotoSelection> selection);
    static FindATargetFlowViewAction clearError() { return {Kind::clearError, nullptr}; }
    static FindATargetFlowViewAction clearAccessMessage() {
        return {Kind::clearAccessMessage, nullptr};
    }
    static FindATargetFlowViewAction goToAccessSettings() {
        return {Kind::goToAccessSettings, nullptr};
    }

    /// Same kind and the same selection object.
    friend bool operator==(const FindATargetFlowViewAction&,
                           const FindATargetFlowViewAction&) = default;

    /// "selectPhotoFlow_a_" followed by "photoPicked", "clearError", "cancelAccessMessage" or
    /// "goToAccessSettings".
    std::string analyticsEventName() const;
    /// Logs `analyticsEventName()` without parameters.
    void logAnalyticsEvent(AnalyticsEventLogging& analytics) const;
};

std::ostream& operator<<(std::ostream& out, const FindATargetFlowViewAction& action);

} // namespace vx
