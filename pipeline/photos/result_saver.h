// Saving a result: the photo-library permission check, the permission alert a screen shows when
// access is missing, the outcome of one save, and the saver that turns a save method into one
// write to the photo library.
#pragma once

#include "pipeline/photos/image_manager.h"
#include "pipeline/photos/save_method.h"
#include "platform/concurrency/task.h"
#include "platform/coreimage/ci_image.h"
#include "platform/photos/authorization.h"

#include <concepts>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace vx {

/// Tells the photo library's authorisation status for an access level.
class PhotoLibraryPermissionChecking {
public:
    virtual ~PhotoLibraryPermissionChecking() = default;
    /// The status for `level`, without asking the user.
    virtual ph::PHAuthorizationStatus authorizationStatus(ph::PHAccessLevel level) = 0;
};

/// The shared photo library's current status.
///
/// THREAD-SAFETY: stateless; any thread.
class PhotoLibraryPermissions final : public PhotoLibraryPermissionChecking {
public:
    ph::PHAuthorizationStatus authorizationStatus(ph::PHAccessLevel level) override;
};

/// What a screen shows when a save was refused for want of access.
struct PermissionAlert {
    /// The method whose access is missing.
    SaveMethod method = SaveMethod::newPhotoToday;
    /// Whether the alert may offer to save as a new photo instead: only for `editOriginal` while
    /// add-only access is neither restricted nor denied when the alert is made.
    bool offersSaveAsNew = false;

    bool operator==(const PermissionAlert&) const = default;
};

/// Prints an alert: its method, and whether it offers a new photo (test failures).
std::ostream& operator<<(std::ostream& out, const PermissionAlert& alert);

/// How one save ended.
struct SaveOutcome {
    enum class Kind {
        noPermission, ///< Access is restricted or denied; `alert` says what to show.
        saved,        ///< The photo was added or edited.
        declined,     ///< The user cancelled the library's change.
        failed,       ///< Any other failure while access is still granted.
    };
    Kind kind = Kind::failed;
    /// Set for `noPermission` only.
    std::optional<PermissionAlert> alert;

    static SaveOutcome noPermission(PermissionAlert alert) { return {Kind::noPermission, alert}; }
    static SaveOutcome saved() { return {Kind::saved, std::nullopt}; }
    static SaveOutcome declined() { return {Kind::declined, std::nullopt}; }
    static SaveOutcome failed() { return {Kind::failed, std::nullopt}; }

    bool operator==(const SaveOutcome&) const = default;
};

/// Prints an outcome (test failures).
std::ostream& operator<<(std::ostream& out, const SaveOutcome& outcome);

/// One photo-library writer seen as both of the interfaces a save needs (the `ImageManager` in
/// the app).
struct ImageCreatingAndEditing {
    template <typename Saver>
    requires std::derived_from<Saver, ImageCreating> && std::derived_from<Saver, ImageEditing>
    ImageCreatingAndEditing(std::shared_ptr<Saver> saver) : creating(saver), editing(saver) {}

    /// Adds new photos.
    std::shared_ptr<ImageCreating> creating;
    /// Edits the original photo.
    std::shared_ptr<ImageEditing> editing;
};

/// Saves one result by a save method: checks the access the method needs (read-write for an
/// edit, add-only for a new photo), writes through the image saver, and turns every error into
/// an outcome. A write that fails while access has become restricted or denied (the user refused
/// the prompt the write raised) is `noPermission`, not `failed`.
///
/// THREAD-SAFETY: holds no state of its own. `save` begins and ends on the caller's executor
/// (the main thread in the app); only the write it awaits runs elsewhere.
class ResultSaver {
public:
    /// A saver writing through `imageSaver` (the `ImageManager` in the app).
    template <typename Saver>
    requires std::derived_from<Saver, ImageCreating> && std::derived_from<Saver, ImageEditing>
    ResultSaver(std::shared_ptr<Saver> imageSaver,
                std::shared_ptr<PhotoLibraryPermissionChecking> permissions)
        : creator_(imageSaver), editor_(imageSaver), permissions_(std::move(permissions)) {}

    /// A saver adding new photos through `creator` and editing originals through `editor` (the
    /// two faces of one library writer, held apart).
    ResultSaver(std::shared_ptr<ImageCreating> creator, std::shared_ptr<ImageEditing> editor,
                std::shared_ptr<PhotoLibraryPermissionChecking> permissions)
        : creator_(std::move(creator)), editor_(std::move(editor)),
          permissions_(std::move(permissions)) {}

    /// Saves `image` by `method`: `metadata` (the original's image properties) is used by the two
    /// new-photo methods, `photoId` (the original's local identifier) by `editOriginal`. Fails
    /// only with `CancellationError`, when the saving task is cancelled: no outcome is left to
    /// show then.
    concurrency::Task<SaveOutcome> save(ci::CIImage image, ci::ImageProperties metadata,
                                        std::string photoId, SaveMethod method);

private:
    PermissionAlert alertFor(SaveMethod method);

    std::shared_ptr<ImageCreating> creator_;
    std::shared_ptr<ImageEditing> editor_;
    std::shared_ptr<PhotoLibraryPermissionChecking> permissions_;
};

} // namespace vx
