// The kept result on disk: one folder ("PendingResult" in Application Support) holding the image
// as HEIF and a binary property-list manifest, offered for 24 hours.
#pragma once

#include "pipeline/storage/pending_result.h"
#include "platform/concurrency/serial_executor.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/file_manager.h"

#include <filesystem>
#include <functional>

namespace vx {

namespace detail {
/// The thread a pending-result store runs on; a base so that it exists before the actor's
/// executor, which targets it, and outlives it.
struct PendingResultStoreThread {
    concurrency::WorkerPool thread{1};
};
} // namespace detail

/// A single-slot store of the result the user has not saved.
///
/// The folder `directory` holds "result.heic" (8-bit RGBA HEIF at quality 0.95, in the image's
/// own colour space or sRGB) and "manifest.plist" (binary: "version" 1, "photoId", "createdAt"
/// and, when they fit a property list, the image properties under "metadata").
///
/// A save writes a sibling staging folder ("<directory>.staging") and moves it into place. The
/// folder it replaces is first moved aside to "<directory>.previous" and deleted only once the new
/// one is in place, so that a failure or a crash at any step leaves the old result or the new one.
/// The file manager flushes every file before the move that publishes it and the folders after,
/// so this holds across a loss of power too, not only a crash of the process.
/// Whenever `directory` has no manifest, a set-aside folder is the kept result: a load puts it
/// back before reading. When `directory` has a manifest, a set-aside folder is stale and goes.
///
/// A load gives the result only when the manifest parses as described, it was kept less than
/// 86,400 seconds ago (a date in the future counts as young) and the image decodes; otherwise it
/// removes the slot and gives nothing. With no manifest at all it removes nothing but a staging
/// folder, which outside a save is only ever what a failed or killed save left behind.
///
///     FilePendingResultStore store;                      // the shared instance
///     co_await store.savePending({photoId, image, properties, foundation::Date::now()});
///     if (auto kept = co_await store.loadPending()) ...
///
/// THREAD-SAFETY: an actor on a thread of its own. Operations may be awaited from any executor;
/// each runs whole on the store's serial executor (nothing inside awaits), so a save never
/// interleaves with a load or a removal, and the awaiter resumes on its own executor. A save
/// holds its thread for the whole HEIF encode (most of a second for 12 megapixels); on its own
/// thread it keeps no worker of the shared pool from the render tiles it spreads there, and the
/// encoder's large buffers come back warm from the same thread's heap on the next save. The
/// folders are the store's alone. The store must outlive its operations (the app keeps one for
/// its lifetime) and is destroyed from outside its own thread.
class FilePendingResultStore final : private detail::PendingResultStoreThread,
                                     public PendingResultStoring,
                                     public concurrency::Actor {
public:
    /// The folder's name inside Application Support.
    static constexpr const char* kDirectoryName = "PendingResult";
    /// The image file inside the folder.
    static constexpr const char* kImageFileName = "result.heic";
    /// The manifest file inside the folder.
    static constexpr const char* kManifestFileName = "manifest.plist";
    /// How long a kept result is offered, in seconds.
    static constexpr double kMaximumAge = 86'400;
    /// The HEIF quality of the kept image.
    static constexpr double kCompressionQuality = 0.95;

    /// The store in "PendingResult" of the Application Support folder, on the system clock and
    /// the default file manager.
    FilePendingResultStore();
    /// A store in `directory`, telling time with `now` and touching files through `fileManager`
    /// (which must outlive the store).
    FilePendingResultStore(std::filesystem::path directory, std::function<foundation::Date()> now,
                           const foundation::FileManager& fileManager);

    /// "<parent>/<name>.staging": where a save writes before moving into place.
    std::filesystem::path stagingDirectory() const;
    /// "<parent>/<name>.previous": where a save keeps the replaced folder until the new one is in.
    std::filesystem::path setAsideDirectory() const;
    /// The folder of the kept result.
    const std::filesystem::path& directory() const { return directory_; }

    /// Replaces the stored result. Throws the file manager's error when the staging folder cannot
    /// be made, a write fails or a move fails; a `GeneralError` "Could not encode pending result"
    /// when HEIF encoding gives no data; a `foundation::PropertyListError` when the manifest cannot
    /// be written. Whatever fails, the previous result (or, once moved in, the new one) stays.
    concurrency::Task<void> savePending(PendingResult result) override;
    /// The stored result when valid and young enough; otherwise nothing, after removing the slot
    /// (nothing is removed when there is no manifest). Never throws.
    concurrency::Task<std::optional<PendingResult>> loadPending() override;
    /// Deletes the folder (and a set-aside one, which would otherwise come back on the next
    /// load); errors are ignored. The staging folder is left for the next save.
    concurrency::Task<void> removePending() override;

private:
    void save(const PendingResult& result);
    std::optional<PendingResult> load();
    std::optional<PendingResult> read();
    void remove();
    void recoverSetAside();
    void removeIgnoringErrors(const std::filesystem::path& path) const;
    bool hasManifest() const;

    const std::filesystem::path directory_;
    const std::function<foundation::Date()> now_;
    const foundation::FileManager& fileManager_;
};

} // namespace vx
