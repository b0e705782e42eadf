// The privacy-mode preference: while it is on, every erase runs on the device.
#pragma once

#include "services/user_defaults_protocol.h"

#include <memory>
#include <string>

namespace vx {

/// Reads the privacy-mode preference.
class PrivacyModeFetcher {
public:
    virtual ~PrivacyModeFetcher() = default;
    /// Whether privacy mode is on; absent reads as off.
    virtual bool isPrivacyModeEnabled() = 0;
};

/// Writes the privacy-mode preference.
class PrivacyModeSetter {
public:
    virtual ~PrivacyModeSetter() = default;
    /// Stores the preference.
    virtual void setPrivacyMode(bool enabled) = 0;
};

/// The preference under one key of the user defaults. Never cached, so a switch in the settings
/// applies to the very next erase, and two stores over the same key always agree.
///
/// THREAD-SAFETY: read from worker threads, written on the main thread; the defaults serialise.
class PrivacyModeStore final : public PrivacyModeFetcher, public PrivacyModeSetter {
public:
    PrivacyModeStore(std::shared_ptr<UserDefaultsProtocol> userDefaults, std::string key)
        : userDefaults_(std::move(userDefaults)), key_(std::move(key)) {}

    bool isPrivacyModeEnabled() override { return userDefaults_->boolValue(key_); }
    void setPrivacyMode(bool enabled) override { userDefaults_->set(enabled, key_); }

private:
    std::shared_ptr<UserDefaultsProtocol> userDefaults_;
    std::string key_;
};

} // namespace vx
