// What the result screen draws: the before and after bitmaps, the removing preview while an
// erase runs, the blocking loading indicator, the message, share and permission presentations,
// and the current save method for the save hint.
#pragma once

#include "pipeline/photos/image_references.h"
#include "pipeline/photos/result_saver.h"
#include "pipeline/photos/save_method.h"
#include "platform/coreimage/ci_image.h"
#include "platform/foundation/uuid.h"

#include <any>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace vx {

/// The result screen's state. Bitmaps and the editor image compare by identity (the same
/// rendered bitmap, the same image recipe), everything else by value.
struct PhotoResultViewState {
    /// What the share sheet offers while it is shown; one per share.
    struct ShareItem {
        /// A new random UUID for every share; the item's identity.
        foundation::UUID id;
        /// The localised text of "share_message".
        std::string message;
        /// A `std::shared_ptr<ui::ActivityItemSource>` to the `ShareableImage` of the result.
        std::any content;

        bool operator==(const ShareItem& other) const { return id == other.id; }
    };

    /// The original photo, drawn as the "before" image.
    std::shared_ptr<const ViewImageReference> beforePhoto;
    /// The latest result, drawn over the original.
    std::shared_ptr<const ViewImageReference> afterPhoto;
    /// The image to erase with the masked area cut out; set exactly while an erase runs.
    std::shared_ptr<const ViewImageReference> loadingPhoto;
    /// The blocking loading indicator: on while the photo loads and while a save runs.
    bool isGeneralLoading = true;
    /// The key "general_error", or the already localised text of "save_changes_as_new_error".
    std::optional<std::string> errorMessage;
    /// What the share sheet offers while it is shown.
    std::optional<ShareItem> shareItem;
    /// The current result has been saved.
    bool isSaved = false;
    /// The image the mask editor opens with; the editor is shown while it is set.
    std::optional<ci::CIImage> editorImage;
    /// The view should ask the system for a review prompt.
    bool shouldRequestReview = false;
    /// The current save method, shown in the save hint.
    SaveMethod saveMethod = SaveMethod::newPhotoToday;
    /// The permission alert to show.
    std::optional<PermissionAlert> permissionAlert;

    bool operator==(const PhotoResultViewState& other) const;
};

/// Prints the state on one line (test failures).
std::ostream& operator<<(std::ostream& out, const PhotoResultViewState& state);

} // namespace vx
