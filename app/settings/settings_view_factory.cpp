/*
 * Builds a settings screen around a new model while keeping one sheet model for the factory's
 * whole life. makeView wraps the model for analytics, then attaches the sheet and the screen name.
 * A tap on the acknowledgements link travels from the model's callback through presentSheet into
 * the shared sheet model, whose content comes from makeSheetContent. The support details are put
 * together by static functions that use no factory state.
 */
#include "app/settings/settings_view_factory.h"

#include "app/design/firebase_screen_view_modifier.h"
#include "app/design/view_model_action_analytics_decorator.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/process_info.h"
#include "platform/ui/uikit_application.h"

#include <cassert>
#include <utility>

namespace vx {

namespace {

std::string infoStringOrUnknown(const foundation::PropertyListValue::Dictionary* info,
                                const char* key) {
    if (!info)
        return "unknown";
    auto it = info->find(key);
    if (it == info->end())
        return "unknown";
    // A value that is present but not a string counts as missing, so the support details still get
    // readable text.
    if (auto text = it->second.asString())
        return *text;
    return "unknown";
}

} // namespace

SettingsViewFactory::SettingsViewFactory(std::shared_ptr<AnalyticsEventLogging> analytics,
                                         std::shared_ptr<PrivacyModeStore> privacyModeStore,
                                         std::shared_ptr<SaveMethodStore> saveMethodStore,
                                         concurrency::Clock* clock)
    : analytics_(std::move(analytics)), privacyModeStore_(std::move(privacyModeStore)),
      saveMethodStore_(std::move(saveMethodStore)), clock_(clock) {
    assert(analytics_ && privacyModeStore_ && saveMethodStore_ &&
           "the settings factory needs its services");
}

ui::AnyView SettingsViewFactory::makeView(bool focusesSaving) {
    // Two holds on the factory are taken in this method: a weak one for the model's callback,
    // which does nothing once the factory is gone, and a strong one for the sheet. With asserts
    // compiled out, shared_from_this below throws std::bad_weak_ptr when no shared_ptr owns the
    // factory.
    std::weak_ptr<SettingsViewFactory> weak = weak_from_this();
    assert(!weak.expired() && "a settings factory must be owned by a shared_ptr");
    // The privacy store converts here into the model's fetcher and setter pair, both pointing at
    // the same object. The configuration argument is left to its default.
    auto model = std::make_shared<SettingsViewModel>(
        privacyModeStore_, saveMethodStore_, urlOpener(), [] { return makeSupportDetails(); },
        [weak] {
            if (auto self = weak.lock())
                self->presentSheet(SettingsSheet::licenses);
        });
    auto decorated = ViewModelActionAnalyticsDecorator<SettingsViewModel>::make(model, analytics_);
    std::shared_ptr<SettingsView::Model> screenModel = decorated;

    // The sheet closure owns the factory through this copy, so it can still build content after
    // the presenter has dropped its own pointer.
    std::shared_ptr<SettingsViewFactory> self = shared_from_this();
    return ui::AnyView(SettingsView(screenModel, focusesSaving, clock_))
        .modifier(SheetViewModifier<SettingsSheet>(
            sheetModel(),
            [self](const SettingsSheet& sheet) { return self->makeSheetContent(sheet); }))
        .modifier(FirebaseScreenViewModifier{"Settings"});
}

void SettingsViewFactory::presentSheet(SettingsSheet sheet) {
    sheetModel()->item = sheet;
}

ui::AnyView SettingsViewFactory::makeSheetContent(SettingsSheet sheet) const {
    switch (sheet) {
    case SettingsSheet::licenses:
        return ui::AnyView(AttributionView{});
    }
    // Reached only by a value outside the enum. Without a default case, a compiler can warn about
    // a new sheet that has no content yet.
    assert(false && "a settings sheet without content");
    return ui::EmptyView();
}

const std::shared_ptr<SheetViewModel<SettingsViewFactory::SettingsSheet>>&
SettingsViewFactory::sheetModel() {
    // Made once and never replaced: presentSheet must set the item on the same object that
    // makeView gave to the modifier.
    if (!sheetModel_)
        sheetModel_ = std::make_shared<SheetViewModel<SettingsSheet>>();
    return sheetModel_;
}

const std::shared_ptr<URLOpener>& SettingsViewFactory::urlOpener() {
    if (!urlOpener_)
        urlOpener_ = std::make_shared<ApplicationURLOpener>();
    return urlOpener_;
}

std::string SettingsViewFactory::makeSupportDetails() {
    return makeSupportDetails(foundation::Bundle::main().infoDictionary(),
                              ui::Device::current().systemDescription(), deviceModelIdentifier());
}

// Version "2.3" with build "2.3" gives the first line "App version: 2.3 (2.3)", and a null info
// gives "App version: unknown (unknown)".
std::string
SettingsViewFactory::makeSupportDetails(const foundation::PropertyListValue::Dictionary* info,
                                        const std::string& systemVersion,
                                        const std::string& deviceModel) {
    // Always both version and build, so a report names the exact build even when they agree.
    return "App version: " + infoStringOrUnknown(info, "CFBundleShortVersionString") + " (" +
           infoStringOrUnknown(info, "CFBundleVersion") + ")\n" + "iOS version: " + systemVersion +
           "\n" + "Device: " + deviceModel;
}

std::string SettingsViewFactory::deviceModelIdentifier() {
    // In the simulator uname describes the host machine, not the simulated device, so the
    // environment has to be asked first.
    if (auto simulated = foundation::ProcessInfo::environmentValue("SIMULATOR_MODEL_IDENTIFIER"))
        return *simulated;
    return foundation::ProcessInfo::machineIdentifier();
}

} // namespace vx
