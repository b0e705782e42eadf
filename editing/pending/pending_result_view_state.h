// What the pending-result screen draws: the kept result, the save method its hint names, the
// progress and outcome of a save, and the alerts a save can end in.
#pragma once

#include "pipeline/photos/image_references.h"
#include "pipeline/photos/result_saver.h"
#include "pipeline/photos/save_method.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vx {

/// The pending-result screen's state. The bitmap compares by identity, the rest by value.
struct PendingResultViewState {
    /// The kept result as a bitmap; nothing when it could not be rendered.
    std::shared_ptr<const ViewImageReference> image;
    /// The current save method; follows the settings while the screen is open.
    SaveMethod saveMethod = SaveMethod::newPhotoToday;
    /// A save is running.
    bool isSaving = false;
    /// The result has been saved; never goes back to false.
    bool isSaved = false;
    /// The alert to show after a save that lacked photo-library access.
    std::optional<PermissionAlert> permissionAlert;
    /// The localisation key of the error to show ("save_changes_as_new_error").
    std::optional<std::string> errorMessage;

    bool operator==(const PendingResultViewState& other) const = default;
};

/// Prints the state on one line (test failures).
std::ostream& operator<<(std::ostream& out, const PendingResultViewState& state);

/// The sheets the pending-result screen can show; a sheet's identity is its raw value.
enum class PendingResultSheet {
    saveSettings, ///< "saveSettings": the settings screen scrolled to its saving section.
};

/// The sheet's raw value.
std::string_view rawValue(PendingResultSheet sheet);

} // namespace vx
