// The model behind the settings screen: the two preferences it shows (privacy mode and the save
// method) and every request the screen can make (switch privacy mode, choose the save method,
// open the privacy policy, show the acknowledgements, rate the app, write feedback by e-mail).
//
//     auto model = std::make_shared<vx::SettingsViewModel>(
//         privacyModeStore, saveMethodStore, std::make_shared<vx::ApplicationURLOpener>(),
//         [] { return supportDetails(); }, [] { showLicenses(); });
//     model->send(vx::SettingsViewAction::togglePrivacyMode(true));
//     model->state().isPrivacyModeEnabled;   // what the store holds now
//
// The state always shows what the stores read back after a change, never what was asked for.
// Links are opened fire-and-forget; nothing the model does fails visibly.
//
// THREAD-SAFETY: main thread only; `send` and the store reads and writes it makes run there.
#pragma once

#include "app/design/view_model.h"
#include "app/services/url_opener.h"
#include "pipeline/photos/save_method.h"
#include "pipeline/photos/save_method_store.h"
#include "platform/foundation/property_list.h"
#include "services/analytics_event_logging.h"
#include "services/privacy_mode_store.h"

#include <cassert>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace vx {

/// Everything the settings screen draws.
struct SettingsViewState {
    /// Privacy mode as last read back from the privacy-mode store.
    bool isPrivacyModeEnabled = false;
    /// The save method as last read back from the save-method store.
    SaveMethod saveMethod = SaveMethod::newPhotoToday;
    /// The localisation key of the notice saying a tapped link has no address in this build, or
    /// nothing.
    std::optional<std::string> unsetAddressMessage;

    /// A settings state logs no event.
    void logAnalyticsEvent(AnalyticsEventLogging&) const {}
    bool operator==(const SettingsViewState&) const = default;
};

/// Prints the state (test failures).
std::ostream& operator<<(std::ostream& out, const SettingsViewState& state);

/// One request of the settings screen.
struct SettingsViewAction {
    enum class Kind {
        togglePrivacyMode, ///< The privacy switch was flipped to `isOn`.
        selectSaveMethod,  ///< The save-method choice `method` was tapped.
        goToPrivacyPolicy, ///< The privacy-policy link was tapped.
        goToAttribution,   ///< The acknowledgements link was tapped.
        rateApp,           ///< The rate row was tapped.
        contactUs,         ///< The contact row was tapped.
        acknowledgeNotice, ///< The unset-address notice was closed.
    };

    Kind kind = Kind::rateApp;
    /// The switch's new position (`togglePrivacyMode` only).
    bool isOn = false;
    /// The chosen method (`selectSaveMethod` only).
    SaveMethod method = SaveMethod::newPhotoToday;

    static SettingsViewAction togglePrivacyMode(bool isOn) {
        return {Kind::togglePrivacyMode, isOn, SaveMethod::newPhotoToday};
    }
    static SettingsViewAction selectSaveMethod(SaveMethod method) {
        return {Kind::selectSaveMethod, false, method};
    }
    static SettingsViewAction goToPrivacyPolicy() { return {Kind::goToPrivacyPolicy}; }
    static SettingsViewAction goToAttribution() { return {Kind::goToAttribution}; }
    static SettingsViewAction rateApp() { return {Kind::rateApp}; }
    static SettingsViewAction contactUs() { return {Kind::contactUs}; }
    static SettingsViewAction acknowledgeNotice() { return {Kind::acknowledgeNotice}; }

    /// The event's name: "settings_a_" and the action's word ("enablePrivacyMode",
    /// "saveMethod_new_today", "goToLicenses", ...).
    std::string analyticsEventName() const;
    /// Logs `analyticsEventName()` without parameters.
    void logAnalyticsEvent(AnalyticsEventLogging& analytics) const;
    bool operator==(const SettingsViewAction&) const = default;
};

/// Prints the action's event name (test failures).
std::ostream& operator<<(std::ostream& out, const SettingsViewAction& action);

/// The deployment's addresses the settings screen links to.
struct SettingsConfiguration {
    /// Receives the feedback e-mails.
    std::string supportEmail;
    /// The privacy-policy page.
    std::string privacyPolicyURL;
    /// The store's web host, with its scheme ("https://apps.apple.com").
    std::string storeWebHost;
    /// The app's identifier on the store.
    std::string storeIdentifier;

    /// The app's values: the privacy-policy address and the store identifier from the main
    /// bundle (`fromInfo`), read once.
    static const SettingsConfiguration& standard();
    /// The values with the privacy-policy address under "VXPrivacyPolicyURL" and the store
    /// identifier under "VXStoreIdentifier" of `info`; each is empty (not set) when `info`, the
    /// key or a string value is missing, so a build without them links nowhere rather than to a
    /// made-up page.
    static SettingsConfiguration fromInfo(const foundation::PropertyListValue::Dictionary* info);

    /// The store's write-review page: host + "/us/app/appName/id" + identifier +
    /// "?mt=8&action=write-review"; empty when host or identifier is not set.
    std::string writeReviewURL() const;
    /// The app's product page on the store: host + "/app/id" + identifier.
    std::string productPageURL() const;
};

/// Privacy mode's two interfaces, usually one object serving as both.
struct PrivacyModeStoring {
    /// Both interfaces of `store`.
    template <typename T>
    requires std::derived_from<T, PrivacyModeFetcher> && std::derived_from<T, PrivacyModeSetter>
    PrivacyModeStoring(std::shared_ptr<T> store) : fetcher(store), setter(store) {
        assert(store && "privacy mode needs a store");
    }
    std::shared_ptr<PrivacyModeFetcher> fetcher;
    std::shared_ptr<PrivacyModeSetter> setter;
};

/// The settings screen's model.
class SettingsViewModel final : public ViewModel<SettingsViewState, SettingsViewAction> {
public:
    /// Reads the initial state from the two stores now. `supportDetails` is called at every
    /// contact action; `goToAttribution` shows the acknowledgements.
    SettingsViewModel(PrivacyModeStoring privacyModeStore,
                      std::shared_ptr<SaveMethodStoring> saveMethodStore,
                      std::shared_ptr<URLOpener> urlOpener,
                      std::function<std::string()> supportDetails,
                      std::function<void()> goToAttribution,
                      SettingsConfiguration configuration = SettingsConfiguration::standard());

    /// What the view draws.
    SettingsViewState state() const override { return state_.value(); }
    /// Handles one action at once; nothing fails visibly.
    void send(SettingsViewAction action) override;

    /// The feedback link for `address`, `subject` and `body`: the first of the Gmail, Outlook and
    /// Yahoo Mail links that the system can open, else the "mailto:" link (not tested). Subject
    /// and body are percent-encoded with the URL-query set less "&", "=", "+" and "?"; the address
    /// is inserted as given.
    static std::string makeMailURL(const std::string& address, const std::string& subject,
                                   const std::string& body);

    /// The subject of every feedback e-mail.
    static constexpr const char* feedbackSubject = "Vestrix Feedback";
    /// How every feedback e-mail begins.
    static constexpr const char* feedbackIntroduction = "Here is my feedback for Vestrix: ";

private:
    /// Opens `url` when it is a URL; a malformed one (a misconfigured address) is reported, and
    /// an empty one (not set in this build) shows the notice `unsetMessage`.
    void openLink(const std::string& url, const char* unsetMessage);

    combine::Published<SettingsViewState> state_{*this, {}};
    PrivacyModeStoring privacyModeStore_;
    std::shared_ptr<SaveMethodStoring> saveMethodStore_;
    std::shared_ptr<URLOpener> urlOpener_;
    std::function<std::string()> supportDetails_;
    std::function<void()> goToAttribution_;
    SettingsConfiguration configuration_;
};

} // namespace vx
