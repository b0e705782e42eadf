// Opens the app's own page in the system settings, where the user grants photo-library access.
#pragma once

namespace vx {

/// Opens the app's page in the system settings.
class SettingsOpening {
public:
    virtual ~SettingsOpening() = default;
    /// Asks the system to open the page; nothing is reported back.
    virtual void openSettings() = 0;
};

/// Opens the settings URL through the shared application, with no options and no completion.
///
/// THREAD-SAFETY: stateless; any thread (the screens call it on the main thread).
class SettingsOpener final : public SettingsOpening {
public:
    /// Does nothing when the settings string makes no URL.
    void openSettings() override;
};

} // namespace vx
