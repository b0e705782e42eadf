// The library's storage: the SQLite database of asset records and the folders of files beside
// it, with the one routine that applies a change set atomically.
#pragma once

#include "platform/photos/asset.h"
#include "platform/photos/change_request.h"
#include "platform/photos/internal/image_metadata.h"
#include "platform/photos/photo_library.h"
#include "platform/photos/photos_error.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ph::detail {

class SqliteDatabase;

/// No file larger than this enters the library or is read from it.
inline constexpr std::uintmax_t kMaxResourceBytes = 512u << 20;
/// Adjustment data past this size is refused.
inline constexpr std::size_t kMaxAdjustmentDataBytes = 16u << 20;

/// One row of the assets table.
struct AssetRecord {
    std::string localIdentifier;
    std::string originalFilename;
    std::string uniformTypeIdentifier;
    std::string originalFile; ///< File name inside "Originals".
    std::uint32_t originalOrientation = 1;
    Date creationDate;
    Date modificationDate;
    Date addedDate;
    std::optional<PHAdjustmentData> adjustmentData;
    std::optional<std::string> renderedFile; ///< File name inside "Renders".
    std::optional<std::string> renderedType;
    std::uint32_t renderedOrientation = 1;
    std::int64_t editRevision = 0;
};

/// A new photo, checked: its bytes are an image of `format`.
struct CreationChange {
    std::string localIdentifier;
    std::vector<std::uint8_t> data;
    ImageFormat format;
    std::string originalFilename;
    std::optional<Date> creationDate;
    std::uint32_t orientation = 1;
    std::optional<Date> captureDate;
};

/// An edit, checked: the output's staged file is an image of `format`.
struct EditChange {
    std::string localIdentifier;
    PHAdjustmentData adjustmentData;
    std::shared_ptr<PHContentEditingOutput::State> output;
    ImageFormat format;
    std::uint32_t orientation = 1;
    /// The rendered file with the original's metadata written into it, to be stored instead of
    /// the staged file; nothing to store that file as it is.
    std::optional<std::vector<std::uint8_t>> rendered;
};

/// Everything one change block asked for.
struct ChangeSet {
    std::vector<CreationChange> creations;
    std::vector<EditChange> edits;
    std::vector<std::string> reverts;
    std::vector<std::string> deletions;

    bool empty() const {
        return creations.empty() && edits.empty() && reverts.empty() && deletions.empty();
    }
};

/// A version of a photo on disk.
struct VersionFile {
    std::filesystem::path path;
    std::string uniformTypeIdentifier;
    std::uint32_t orientation = 1;
};

/// The database and folders of one library.
///
/// THREAD-SAFETY: every method may be called from any thread; one mutex guards the connection.
class LibraryStore {
public:
    /// Opens the library in `folder`; never throws, see `openError`.
    explicit LibraryStore(std::filesystem::path folder);
    ~LibraryStore();

    /// Why the library cannot be used, or nothing: its folder cannot be made, or its database
    /// is not one, is damaged (found so at the open, which reads it whole, or by any later
    /// operation) or comes from a newer version. A damaged database is never written to.
    std::optional<PHPhotosError> openError() const;
    /// The library folder.
    const std::filesystem::path& folder() const { return folder_; }
    /// Where new files wait until their change commits.
    std::filesystem::path stagingFolder() const { return folder_ / "Temp"; }

    /// The records of `localIdentifiers` in that order, each once; unknown ones skipped.
    std::vector<AssetRecord> fetch(const std::vector<std::string>& localIdentifiers);
    /// Every record, oldest first.
    std::vector<AssetRecord> fetchAll();
    /// Applies `changes` whole or not at all; throws `PHPhotosError` or the injector's error.
    PHChange apply(const ChangeSet& changes, Date now,
                   const std::function<void(PHChangeStep)>& faultInjector);

    /// The file of the asset's current version (`current`) or of its original.
    VersionFile versionFile(const std::string& localIdentifier, bool current);
    /// Reads that file; retries once when an edit replaced it meanwhile.
    std::vector<std::uint8_t> readVersion(const std::string& localIdentifier, bool current,
                                          VersionFile* file = nullptr);

    /// Keeps `request` in the request log.
    void record(PHRecordedRequest request);
    /// The request log.
    std::vector<PHRecordedRequest> recorded() const;

private:
    void open();
    void checkIntegrity();
    void createSchema();
    std::size_t recoverOriginals();
    bool lockFolder();
    void sweep();
    [[noreturn]] void failDamaged(const std::string& detail);
    template <typename Body>
    auto guarded(Body&& body) -> decltype(body());
    std::optional<AssetRecord> findLocked(const std::string& localIdentifier);
    void requireOpen() const;
    PHChange applyLocked(const ChangeSet& changes, Date now,
                         const std::function<void(PHChangeStep)>& step);
    std::filesystem::path originalsFolder() const { return folder_ / "Originals"; }
    std::filesystem::path rendersFolder() const { return folder_ / "Renders"; }

    std::filesystem::path recoveredFolder() const { return folder_ / "Recovered"; }

    std::filesystem::path folder_;
    // Shared while the store lives; exclusive only for the sweep at the open, so that no other
    // store over the folder (in this process or another) is in the middle of a change then.
    int lockDescriptor_ = -1;
    std::optional<PHPhotosError> openError_;
    mutable std::mutex mutex_;
    std::unique_ptr<SqliteDatabase> database_;
    std::deque<PHRecordedRequest> recorded_;
};

/// A new local identifier.
std::string makeLocalIdentifier();
/// True for a well-formed local identifier.
bool isValidLocalIdentifier(std::string_view localIdentifier);
/// A fresh random token of 32 hex digits, for staging file names.
std::string makeToken();
/// Reads a whole file of at most `limit` bytes; throws `PHPhotosError` (missingResource when it
/// is absent, invalidResource when it is not a regular file or too large).
std::vector<std::uint8_t> readFile(const std::filesystem::path& path, std::uintmax_t limit);

} // namespace ph::detail

namespace ph {

/// The shared state of an output's copies; removes the staged files when the last copy goes.
struct PHContentEditingOutput::State {
    std::string assetLocalIdentifier;
    std::shared_ptr<detail::LibraryStore> store;
    std::string token;
    detail::ImageFormat format = detail::ImageFormat::jpeg;
    std::optional<PHAdjustmentData> adjustmentData;

    /// The staged file for `format`.
    std::filesystem::path path(detail::ImageFormat format) const;
    ~State();
};

} // namespace ph
