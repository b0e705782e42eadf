/*
 * Turns settings actions into store writes, a callback or links to open, and publishes the
 * resulting state. The preference actions write to a store and then copy back what it holds. The
 * link actions build an address and pass it to openLink, which shows a notice, files a report or
 * hands the address to the URL opener. An empty string means "not set" from fromInfo through
 * writeReviewURL to openLink, so that convention has to hold in all three.
 */
#include "app/settings/settings_view_model.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/character_set.h"
#include "platform/foundation/url.h"
#include "platform/ui/uikit_application.h"
#include "services/general_error.h"

#include <array>
#include <utility>

namespace vx {

std::ostream& operator<<(std::ostream& out, const SettingsViewState& state) {
    return out << "{isPrivacyModeEnabled: " << (state.isPrivacyModeEnabled ? "true" : "false")
               << ", saveMethod: " << state.saveMethod
               << ", unsetAddressMessage: " << state.unsetAddressMessage.value_or("none") << "}";
}

// The save-method case builds its word from data: the raw value "new_today" gives
// "settings_a_saveMethod_new_today". acknowledgeNotice has a word as well because the stream
// operator prints it, although logAnalyticsEvent returns before asking for it.
std::string SettingsViewAction::analyticsEventName() const {
    std::string word;
    switch (kind) {
    case Kind::togglePrivacyMode:
        word = isOn ? "enablePrivacyMode" : "disablePrivacyMode";
        break;
    case Kind::selectSaveMethod:
        word = "saveMethod_" + std::string(rawValue(method));
        break;
    case Kind::goToPrivacyPolicy:
        word = "goToPrivacy";
        break;
    case Kind::goToAttribution:
        word = "goToLicenses";
        break;
    case Kind::rateApp:
        word = "storeRating";
        break;
    case Kind::contactUs:
        word = "contactEmail";
        break;
    case Kind::acknowledgeNotice:
        word = "acknowledgeNotice";
        break;
    }
    return "settings_a_" + word;
}

void SettingsViewAction::logAnalyticsEvent(AnalyticsEventLogging& analytics) const {
    // Closing a notice is no choice of the user's worth counting.
    if (kind == Kind::acknowledgeNotice)
        return;
    analytics.logEvent(analyticsEventName());
}

std::ostream& operator<<(std::ostream& out, const SettingsViewAction& action) {
    return out << action.analyticsEventName();
}

const SettingsConfiguration& SettingsConfiguration::standard() {
    // Initialised on the first call and kept for the life of the process, so a later change to the
    // dictionary is not picked up.
    static const SettingsConfiguration configuration =
        fromInfo(foundation::Bundle::main().infoDictionary());
    return configuration;
}

SettingsConfiguration
SettingsConfiguration::fromInfo(const foundation::PropertyListValue::Dictionary* info) {
    auto string = [info](const char* key) -> std::string {
        if (!info)
            return {};
        auto it = info->find(key);
        if (it == info->end())
            return {};
        if (auto text = it->second.asString())
            return *text;
        return {};
    };
    // The values are matched to the fields by position: support address, privacy policy, store
    // host, store identifier. All four are strings, so a swapped pair would still compile.
    return {"support@vestrix.app", string("VXPrivacyPolicyURL"), "https://apps.apple.com",
            string("VXStoreIdentifier")};
}

std::string SettingsConfiguration::writeReviewURL() const {
    // Passing on an empty string lets openLink show its notice instead of opening a page without
    // an app. With both parts set, the identifier "123" gives the host followed by
    // "/us/app/appName/id123?mt=8&action=write-review".
    if (storeWebHost.empty() || storeIdentifier.empty())
        return {};
    return storeWebHost + "/us/app/appName/id" + storeIdentifier + "?mt=8&action=write-review";
}

std::string SettingsConfiguration::productPageURL() const {
    return storeWebHost + "/app/id" + storeIdentifier;
}

SettingsViewModel::SettingsViewModel(PrivacyModeStoring privacyModeStore,
                                     std::shared_ptr<SaveMethodStoring> saveMethodStore,
                                     std::shared_ptr<URLOpener> urlOpener,
                                     std::function<std::string()> supportDetails,
                                     std::function<void()> goToAttribution,
                                     SettingsConfiguration configuration)
    : privacyModeStore_(std::move(privacyModeStore)), saveMethodStore_(std::move(saveMethodStore)),
      urlOpener_(std::move(urlOpener)), supportDetails_(std::move(supportDetails)),
      goToAttribution_(std::move(goToAttribution)), configuration_(std::move(configuration)) {
    assert(saveMethodStore_ && urlOpener_ && supportDetails_ && goToAttribution_ &&
           "the settings model needs all of its collaborators");
    // The state is filled here and not in the initialiser list because state_ is declared before
    // the stores and so is constructed before them. The reads go through the members, since the
    // parameters have been moved from. No notice is set at the start.
    state_ = SettingsViewState{privacyModeStore_.fetcher->isPrivacyModeEnabled(),
                               saveMethodStore_->saveMethod()};
}

// Both preference cases keep the same order: write, read back, publish. Reading before the write
// would publish the old value.
void SettingsViewModel::send(SettingsViewAction action) {
    switch (action.kind) {
    case SettingsViewAction::Kind::togglePrivacyMode: {
        privacyModeStore_.setter->setPrivacyMode(action.isOn);
        // Shown as stored, so the switch never claims a mode the next erase will not use.
        bool stored = privacyModeStore_.fetcher->isPrivacyModeEnabled();
        state_.modify([stored](SettingsViewState& s) { s.isPrivacyModeEnabled = stored; });
        break;
    }
    case SettingsViewAction::Kind::selectSaveMethod: {
        // Written even when unchanged: the store publishes it again to open result screens.
        saveMethodStore_->setSaveMethod(action.method);
        // Read back for the same reason as privacy mode: the screen shows what the store holds,
        // whatever was asked for.
        SaveMethod stored = saveMethodStore_->saveMethod();
        state_.modify([stored](SettingsViewState& s) { s.saveMethod = stored; });
        break;
    }
    case SettingsViewAction::Kind::goToPrivacyPolicy:
        openLink(configuration_.privacyPolicyURL, "settings_no_privacy_policy_address");
        break;
    case SettingsViewAction::Kind::goToAttribution:
        goToAttribution_();
        break;
    case SettingsViewAction::Kind::rateApp:
        openLink(configuration_.writeReviewURL(), "settings_no_store_address");
        break;
    case SettingsViewAction::Kind::contactUs: {
        // Read every time, so the details describe the app as it is now.
        std::string body =
            std::string(feedbackIntroduction) + "\n\n\n\n" + "---\n" + supportDetails_();
        // No notice key is needed, because makeMailURL returns a non-empty link even when no mail
        // app is found. The four newlines in the body leave three blank lines above the dashes for
        // the user's text.
        openLink(makeMailURL(configuration_.supportEmail, feedbackSubject, body), nullptr);
        break;
    }
    case SettingsViewAction::Kind::acknowledgeNotice:
        state_.modify([](SettingsViewState& s) { s.unsetAddressMessage.reset(); });
        break;
    }
}

// Builds all candidate links first, then returns the first one the system says it can open. Only
// the subject and body are encoded, so a subject "A&B" travels as "A%26B" and stays one field,
// while the address must already be fit for a URL.
std::string SettingsViewModel::makeMailURL(const std::string& address, const std::string& subject,
                                           const std::string& body) {
    // Left unencoded, these four would end the subject or the body early or start a new field.
    static const foundation::CharacterSet allowed =
        foundation::CharacterSet::urlQueryAllowed().removing("&=+?");
    const std::string s = foundation::addingPercentEncoding(subject, allowed);
    const std::string b = foundation::addingPercentEncoding(body, allowed);
    // Starts with "&" because the app links already carry "?to=". The mailto link has the address
    // before the question mark, so its first field starts with "?" and it cannot reuse this
    // string.
    const std::string fields = "&subject=" + s + "&body=" + b;
    const std::array<std::string, 3> apps = {
        "googlegmail://co?to=" + address + fields,
        "ms-outlook://compose?to=" + address + fields,
        "ymail://mail/compose?to=" + address + fields,
    };
    const std::string mailto = "mailto:" + address + "?subject=" + s + "&body=" + b;
    auto& application = ui::Application::shared();
    // The array order is the order of preference. On iOS such a query is refused for a scheme
    // missing from LSApplicationQueriesSchemes in the Info.plist, so a link added here needs its
    // scheme listed there too.
    for (const auto& link : apps)
        if (application.canOpenURL(link))
            return link;
    return mailto;
}

void SettingsViewModel::openLink(const std::string& url, const char* unsetMessage) {
    // Tested before parsing, so that an address left unset leads to the notice and not to an error
    // report. With a null unsetMessage an empty address goes on to the parse below.
    if (url.empty() && unsetMessage) {
        // Not a fault: this build was given no such address, and the user is told so in words.
        state_.modify(
            [unsetMessage](SettingsViewState& s) { s.unsetAddressMessage = unsetMessage; });
        return;
    }
    if (!foundation::URL::parse(url)) {
        // Only a misconfigured address gets here; the record is the report, the tap does nothing.
        GeneralError::report("Settings link is not a valid URL");
        return;
    }
    // Reached only by an address that parsed. The opener gets the original string, not the parsed
    // form.
    urlOpener_->open(url);
}

} // namespace vx
