// The line of small text under a save button that says how the result will be saved, ending in
// a link that opens the saving settings inside the app. The link never leaves the app: the hint
// answers every link of its text itself.
//
//     SaveMethodHint{{}, state.saveMethod, [model] { model->openSaveSettings(); }}
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "pipeline/photos/save_method.h"
#include "platform/ui/ui.h"

#include <functional>
#include <string>

namespace vx {

/// The in-app address the hint's link carries, made once and shared for the process.
const std::string& saveSettingsLinkAddress();

/// The localisation key of the hint sentence for `method`.
std::string saveMethodHintKey(SaveMethod method);

/// The hint: the method's sentence in `Palette::inkMuted`, then the change link, underlined and
/// unbreakable, in the accent text tint.
struct SaveMethodHint : ui::View<SaveMethodHint> {
    /// The method the screen will save with.
    SaveMethod method = SaveMethod::newPhotoToday;
    /// Called when the link is opened or the named accessibility action runs.
    std::function<void()> openSettings;

    ui::AnyView body() const;
};

} // namespace vx
