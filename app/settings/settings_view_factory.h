// Assembles the settings screen: a new model over the factory's stores for every screen, wrapped
// in the analytics decorator, drawn by `SettingsView`, with the acknowledgements sheet and the
// "Settings" screen view attached. It also writes the support details that end every feedback
// e-mail.
//
//     auto factory = std::make_shared<vx::SettingsViewFactory>(logger, privacyModeStore,
//                                                              saveMethodStore);
//     presenter.show(factory->makeView(/*focusesSaving=*/false));
//
// Every screen made by one factory shares its sheet model and its URL opener. The factory must
// be owned by a `std::shared_ptr` (the acknowledgements link holds it weakly, the sheet presenter
// strongly).
//
// THREAD-SAFETY: main thread only; the lazily made fields are made without locking.
#pragma once

#include "app/design/sheet_view_model.h"
#include "app/services/url_opener.h"
#include "app/settings/settings_view.h"
#include "app/settings/settings_view_model.h"
#include "pipeline/photos/save_method_store.h"
#include "platform/concurrency/clock.h"
#include "platform/foundation/property_list.h"
#include "platform/ui/ui.h"
#include "services/analytics_event_logging.h"
#include "services/privacy_mode_store.h"

#include <memory>
#include <string>

namespace vx {

/// Builds settings screens.
class SettingsViewFactory : public std::enable_shared_from_this<SettingsViewFactory> {
public:
    /// A factory over the composition root's services. `clock` carries the screens' scroll delay
    /// (the shared monotonic clock when null) and must outlive them.
    SettingsViewFactory(std::shared_ptr<AnalyticsEventLogging> analytics,
                        std::shared_ptr<PrivacyModeStore> privacyModeStore,
                        std::shared_ptr<SaveMethodStore> saveMethodStore,
                        concurrency::Clock* clock = nullptr);

    /// A new settings screen, with a new model reading the stores now, ready for the presenter's
    /// navigation container (which adds the title and the close control).
    ui::AnyView makeView(bool focusesSaving);

    /// "App version: V (B)\niOS version: S\nDevice: M" for the main bundle, the name of the system
    /// the current device runs and `deviceModelIdentifier()`.
    static std::string makeSupportDetails();
    /// The same from the given parts; version and build are "unknown" when `info`, the key or a
    /// string value is missing.
    static std::string makeSupportDetails(const foundation::PropertyListValue::Dictionary* info,
                                          const std::string& systemVersion,
                                          const std::string& deviceModel);
    /// "SIMULATOR_MODEL_IDENTIFIER" from the environment when set, else the machine field of
    /// `uname`.
    static std::string deviceModelIdentifier();

private:
    /// The sheets of the settings screen; the identity of each is its raw value.
    enum class SettingsSheet { licenses };

    void presentSheet(SettingsSheet sheet);
    ui::AnyView makeSheetContent(SettingsSheet sheet) const;
    const std::shared_ptr<SheetViewModel<SettingsSheet>>& sheetModel();
    const std::shared_ptr<URLOpener>& urlOpener();

    std::shared_ptr<SheetViewModel<SettingsSheet>> sheetModel_;
    std::shared_ptr<URLOpener> urlOpener_;
    std::shared_ptr<AnalyticsEventLogging> analytics_;
    std::shared_ptr<PrivacyModeStore> privacyModeStore_;
    std::shared_ptr<SaveMethodStore> saveMethodStore_;
    concurrency::Clock* clock_;
};

} // namespace vx
