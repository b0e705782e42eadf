// The photo library: a folder of original files and rendered edits with a SQLite database of
// assets, the app's authorisation per access level, change blocks applied whole or not at all,
// and observers told after every committed change.
#pragma once

#include "platform/photos/asset.h"
#include "platform/photos/authorization.h"
#include "platform/photos/change_request.h"
#include "platform/photos/image_manager.h"
#include "platform/photos/photos_error.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ph {

namespace detail {
struct LibraryAccess;
}

/// What one committed change did. An authorisation change carries no identifiers.
struct PHChange {
    /// Assets added.
    std::vector<std::string> insertedLocalIdentifiers;
    /// Assets whose content changed (edited or reverted).
    std::vector<std::string> changedLocalIdentifiers;
    /// Assets deleted.
    std::vector<std::string> removedLocalIdentifiers;
    /// True when the app's authorisation changed.
    bool authorizationChanged = false;

    /// True when nothing changed.
    bool empty() const {
        return insertedLocalIdentifiers.empty() && changedLocalIdentifiers.empty() &&
               removedLocalIdentifiers.empty() && !authorizationChanged;
    }
};

/// Told after every committed change of the library and every change of the app's authorisation.
class PHPhotoLibraryChangeObserver {
public:
    virtual ~PHPhotoLibraryChangeObserver() = default;
    /// Called on the library's thread after the change is committed; it must not block on the
    /// library (no `performChangesAndWait`, no `flush`).
    virtual void photoLibraryDidChange(const PHChange& change) = 0;
};

/// What a change asks the user to confirm.
struct PHChangeSummary {
    /// How many photos it adds.
    std::size_t creations = 0;
    /// The photos it edits, reverts or deletes.
    std::vector<std::string> editedLocalIdentifiers;
    std::vector<std::string> revertedLocalIdentifiers;
    std::vector<std::string> deletedLocalIdentifiers;
};

/// The points inside the application of a change at which a test can make it fail.
enum class PHChangeStep {
    afterStaging,        ///< New files written to the staging folder.
    afterDatabaseWrites, ///< Rows written inside the open transaction.
    afterFileMove,       ///< After each file moved into (or out of) its place.
    beforeCommit,        ///< Everything done but the commit.
};

/// One image or content-editing request as the library received it.
struct PHRecordedRequest {
    enum class Kind { imageData, contentEditingInput };
    Kind kind = Kind::imageData;
    /// The asset asked for.
    std::string localIdentifier;
    /// The options of an image request.
    PHImageRequestOptions imageOptions;
    /// The options of a content-editing input request.
    PHContentEditingInputRequestOptions editingOptions;
};

/// The photo library. One lives at `<data>/PhotoLibrary` for the app (`shared()`); tests and tools
/// open their own over any folder.
///
/// Changes are described by a block and applied after it returns, in one database transaction
/// with files written to staging names first and moved into place before the commit: a change
/// that fails at any point (the block throws, a request is unusable, access is missing, the user
/// cancels, the disk fails) leaves no row and no file behind.
///
///     library.performChanges(
///         [&](ph::PHChangeContext& changes) {
///             auto& request = changes.creationRequestForAsset();
///             request.addResource(ph::PHAssetResourceType::photo, jpegBytes);
///             request.setCreationDate(now);
///         },
///         [](bool success, std::exception_ptr error) { /* on the library's thread */ });
///
/// Access follows the app's authorisation, kept in the library folder's "Authorization.conf":
/// adding photos needs add-only or read-write access granted (authorised or limited), fetching,
/// editing and deleting need read-write access granted. A request while a level is not
/// determined asks the host's request handler, or, without one, answers with the setting
/// `defaultAuthorizationAnswer` (authorised unless set otherwise).
///
/// A library whose folder or database cannot be used does not throw: it fetches nothing and
/// every change and request fails with `PHPhotosError` libraryUnavailable, whose text says why
/// and where the library is. The database is read whole when the library opens; one found damaged
/// then or later is never written to and its files are left alone. A new database (the file was
/// lost or emptied) beside photo files takes those originals back as photos; their edits' files
/// are kept in "Recovered". When no other library over the folder is open, in this process or
/// another, the open removes the files no row names: what a killed change left behind.
///
/// THREAD-SAFETY: every method may be called from any thread. Change blocks, their completions,
/// authorisation completions and observers run on the library's own thread, one at a time; image
/// and editing-input requests answer on the shared worker pool. The destructor runs the work
/// already queued, then stops the thread.
class PHPhotoLibrary {
public:
    /// Settings of a library.
    struct Options {
        /// The clock for modification dates and for photos without any date; the system clock
        /// when empty.
        std::function<Date()> now;
    };
    /// A change block: makes requests through the context it gets.
    using ChangeBlock = std::function<void(PHChangeContext&)>;
    /// Told whether a change was applied; `error` is set exactly when `success` is false.
    using ChangeCompletion = std::function<void(bool success, std::exception_ptr error)>;
    /// Receives an authorisation status.
    using AuthorizationHandler = std::function<void(PHAuthorizationStatus)>;
    /// A host's answer to a request while a level is not determined: call `answer` once, from any
    /// thread, now or later. Dropping it unanswered leaves the level not determined.
    using AuthorizationRequestHandler =
        std::function<void(PHAccessLevel level, AuthorizationHandler answer)>;
    /// Asks the user to confirm a change; false refuses it with error 3072.
    using ChangeConfirmationHandler = std::function<bool(const PHChangeSummary&)>;
    /// Called at each step of applying a change; throwing makes the change fail there.
    using FaultInjector = std::function<void(PHChangeStep)>;

    /// Opens (creating when absent) the library in `folder`.
    explicit PHPhotoLibrary(std::filesystem::path folder, Options options = {});
    ~PHPhotoLibrary();
    PHPhotoLibrary(const PHPhotoLibrary&) = delete;
    PHPhotoLibrary& operator=(const PHPhotoLibrary&) = delete;

    /// The process's library, opened at `defaultFolder()` on first use unless one was set.
    static std::shared_ptr<PHPhotoLibrary> shared();
    /// Makes `library` the process's library (a host, or a test, before the app starts using it).
    static void setShared(std::shared_ptr<PHPhotoLibrary> library);
    /// `$VESTRIX_HOME/PhotoLibrary`, else `~/.local/share/vestrix/PhotoLibrary`.
    static std::filesystem::path defaultFolder();
    /// True for a well-formed local identifier ("8 hex-4-4-4-12 hex/L0/001", upper case).
    static bool isValidLocalIdentifier(std::string_view localIdentifier);

    /// The library's folder.
    const std::filesystem::path& folder() const;
    /// Why the library cannot be used, or nothing when it can.
    std::optional<PHPhotosError> unavailableReason() const;

    /// The app's current status for `level`, without asking anyone.
    PHAuthorizationStatus authorizationStatus(PHAccessLevel level) const;
    /// Answers with the status for `level`, asking first when it is not determined (the host's
    /// request handler, else the default answer). Concurrent requests share one question. The
    /// completion runs on the library's thread.
    void requestAuthorization(PHAccessLevel level, AuthorizationHandler completion);
    /// Sets the status for `level`, as the system's settings do; observers are told of a change.
    void setAuthorizationStatus(PHAccessLevel level, PHAuthorizationStatus status);
    /// What a request answers for `level` while it is not determined and no host answers.
    PHAuthorizationStatus defaultAuthorizationAnswer(PHAccessLevel level) const;
    /// Sets that answer (persisted with the statuses).
    void setDefaultAuthorizationAnswer(PHAccessLevel level, PHAuthorizationStatus answer);
    /// Installs the host's request handler; an empty one goes back to the default answer.
    void setAuthorizationRequestHandler(AuthorizationRequestHandler handler);

    /// Runs `block` on the library's thread, then applies its requests whole or not at all, tells
    /// the observers, and calls `completion` (which may be empty).
    void performChanges(ChangeBlock block, ChangeCompletion completion);
    /// Same, waiting for the outcome; throws the error. Runs inline when called on the library's
    /// thread.
    void performChangesAndWait(ChangeBlock block);
    /// Installs the handler that confirms changes with the user (a host's prompt, or a test's
    /// refusal); without one every change is confirmed.
    void setChangeConfirmationHandler(ChangeConfirmationHandler handler);
    /// Installs a fault injector for tests; it must not call the library.
    void setFaultInjectorForTesting(FaultInjector injector);

    /// Adds an observer, held weakly: it is told until it is unregistered or destroyed.
    void registerChangeObserver(std::weak_ptr<PHPhotoLibraryChangeObserver> observer);
    /// Removes an observer; a call already under way may still finish.
    void unregisterChangeObserver(const PHPhotoLibraryChangeObserver* observer);

    /// The assets with these identifiers, in the order asked, each once. Empty without read-write
    /// access granted; malformed and unknown identifiers are skipped.
    PHFetchResult<PHAsset> fetchAssets(const std::vector<std::string>& localIdentifiers) const;
    /// Every asset, oldest first. Empty without read-write access granted.
    PHFetchResult<PHAsset> fetchAllAssets() const;

    /// The image and content-editing requests received so far (the most recent 256), oldest first.
    std::vector<PHRecordedRequest> recordedRequests() const;
    /// Waits until every change, completion and notification queued so far has run. Returns at
    /// once on the library's thread.
    void flush();

    /// The library's state; opaque outside its implementation.
    struct Impl;

private:
    friend struct detail::LibraryAccess;
    std::shared_ptr<Impl> impl_;
};

} // namespace ph
