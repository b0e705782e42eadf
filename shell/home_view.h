// The home screen: the wordmark and a settings button, a large title with a subtitle, and the
// system photo picker embedded in the page as a card that fills the rest of the screen. It does
// nothing with a pick itself: the picked item goes into the selection binding its host owns
// (the photo-picking screen), which resets it, so no item lingers here.
//
//     vx::HomeView(selection, [] { openSettings(); })
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/photos/photos_picker_item.h"
#include "platform/ui/ui.h"

#include <functional>
#include <optional>

namespace vx {

/// The screen shown whenever no editing step is open.
struct HomeView : ui::View<HomeView> {
    /// The item the user picks, at most one; the binding's owner resets it.
    using Selection = ui::Binding<std::optional<ph::PhotosPickerItem>>;

    HomeView(Selection selection, std::function<void()> settingsTapped);

    /// Receives each picked item.
    Selection selection;
    /// Run when the settings button is tapped.
    std::function<void()> settingsTapped;
    /// False until the first appearance, then true for the life of the view.
    ui::State<bool> pickerAppeared{false};

    ui::AnyView body() const;

    /// The picker's disabled capabilities: its selection actions, so it shows no confirm or
    /// cancel controls of its own.
    static constexpr unsigned disabledPickerCapabilities = 8;
    /// The system version from which the picker keeps its platform accessories.
    static constexpr int accessoriesKeptFromMajorVersion = 26;
};

} // namespace vx
