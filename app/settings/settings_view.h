// The settings screen: one vertical scroll of three cards (saving, privacy, feedback) and a footer
// with the artwork, the privacy-policy and acknowledgements links and the version line. Every tap
// becomes one `SettingsViewAction` sent to the model; the share row is the system share link and
// sends nothing. The screen can open scrolled to its saving card.
//
//     vx::SettingsView(decoratedModel, /*focusesSaving=*/true)
//     vx::SettingsView(model, true, &manualClock)   // tests: the scroll delay on a manual clock
//
// The navigation title, the close control and the screen name belong to whoever presents it.
//
// THREAD-SAFETY: main thread only, like every view; the scroll task runs there too.
#pragma once

#include "app/design/view_model.h"
#include "app/settings/settings_view_model.h"
#include "platform/concurrency/clock.h"
#include "platform/foundation/property_list.h"
#include "platform/ui/ui.h"

#include <chrono>
#include <memory>
#include <string>

namespace vx {

/// The settings screen over any settings model (the analytics decorator in the app).
struct SettingsView : ui::View<SettingsView> {
    using Model = ViewModel<SettingsViewState, SettingsViewAction>;

    /// Keeps the first `viewModel` given at its place for as long as it is shown. The scroll
    /// delay sleeps on `clock` (the shared monotonic clock when null), which must outlive it.
    SettingsView(std::shared_ptr<Model> viewModel, bool focusesSaving,
                 concurrency::Clock* clock = nullptr);

    /// The model, held as the view's own state object; its changes redraw the view.
    ui::StateObject<Model> viewModel;
    /// Scroll to the saving card shortly after the screen appears.
    bool focusesSaving;
    /// The clock the scroll delay runs on.
    concurrency::Clock* clock;

    ui::AnyView body() const;

    /// The footer's version: the short version alone when it equals the build, else
    /// "short (build)"; each "?" when the dictionary, the key or a string value is missing.
    static std::string versionText(const foundation::PropertyListValue::Dictionary* info);
    /// `versionText` of the main bundle's information dictionary.
    static std::string versionText();

    /// The scroll identifier of the saving card.
    static constexpr const char* savingSectionIdentifier = "saving";
    /// How long after appearing the screen scrolls to the saving card.
    static constexpr concurrency::Clock::Duration focusDelay = std::chrono::milliseconds(250);
    /// Between the two footer links, the same in every language.
    static constexpr const char* middleDot = "\u00B7";
};

/// The open-source acknowledgements: one text, rendered from its inline Markdown, in a scroll
/// view with nothing around it. Presented as a sheet and dismissed by the sheet gesture.
struct AttributionView : ui::View<AttributionView> {
    ui::AnyView body() const;

    /// The acknowledgements, as Markdown: one level-one heading per project, linked to its licence
    /// (to its project page for YOLACT), followed by the licence text.
    static const std::string& acknowledgements();
};

} // namespace vx
