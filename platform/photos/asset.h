// Assets of the photo library as the app sees them: snapshots of one photo's record, the
// adjustment data an edit keeps, fetch results, and the content-editing input of an edit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ph {

namespace detail {
class LibraryStore;
struct AssetRecord;
} // namespace detail

/// A moment in time, as the library stores it (to the nanosecond).
using Date = std::chrono::system_clock::time_point;

/// EXIF orientation of stored pixels: how to turn them to show the photo upright.
enum class PHImageOrientation : std::uint32_t {
    up = 1,
    upMirrored = 2,
    down = 3,
    downMirrored = 4,
    leftMirrored = 5,
    right = 6,
    rightMirrored = 7,
    left = 8,
};

/// The kind of media an asset holds; the library holds images only.
enum class PHAssetMediaType : int { unknown = 0, image = 1 };

/// What an edit leaves with the photo so that the editing app (or the user, by reverting)
/// can tell how the current version was made.
struct PHAdjustmentData {
    /// Who made the edit: an app's bundle identifier, for instance. Must not be empty.
    std::string formatIdentifier;
    /// The version of that app's format. Must not be empty.
    std::string formatVersion;
    /// The editor's own data, opaque to the library.
    std::vector<std::uint8_t> data;

    bool operator==(const PHAdjustmentData&) const = default;
};

/// Results of a fetch, in the order of the identifiers asked for.
template <typename T>
class PHFetchResult {
public:
    PHFetchResult() = default;
    /// A result over `objects`.
    explicit PHFetchResult(std::vector<T> objects) : objects_(std::move(objects)) {}

    /// How many objects were found.
    std::size_t count() const { return objects_.size(); }
    /// True when nothing was found.
    bool empty() const { return objects_.empty(); }
    /// The first object, or nothing for an empty result.
    std::optional<T> firstObject() const {
        return objects_.empty() ? std::nullopt : std::optional<T>(objects_.front());
    }
    /// The object at `index`, which must be below `count()`.
    const T& objectAtIndex(std::size_t index) const { return objects_.at(index); }
    auto begin() const { return objects_.begin(); }
    auto end() const { return objects_.end(); }

private:
    std::vector<T> objects_;
};

/// Options of a content-editing input request.
struct PHContentEditingInputRequestOptions {
    /// Whether an original kept only in the cloud may be downloaded. Every original is local
    /// here; the library records the option.
    bool networkAccessAllowed = false;
};

class PHContentEditingInput;

/// The extra answer of a content-editing input request.
struct PHContentEditingInputInfo {
    /// Why no input came, when none came.
    std::exception_ptr error;
    /// True when the request was cancelled before it ran.
    bool cancelled = false;
};

/// Called once with the input (nothing on failure) and its info.
using PHContentEditingInputHandler =
    std::function<void(std::optional<PHContentEditingInput>, const PHContentEditingInputInfo&)>;

/// Identifies a content-editing input request.
using PHContentEditingInputRequestID = std::uint32_t;

/// A snapshot of one photo of the library, as it was when it was fetched. Copies are cheap.
///
/// THREAD-SAFETY: a snapshot is immutable and may be used from any thread; requests made through
/// it answer on a worker thread, even after the library object that fetched it is gone.
class PHAsset {
public:
    /// The asset's local identifier, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX/L0/001".
    const std::string& localIdentifier() const;
    /// Always `image`.
    PHAssetMediaType mediaType() const { return PHAssetMediaType::image; }
    /// When the photo was taken: the date its creation request set, else the capture date in its
    /// EXIF block, else the moment it was added.
    Date creationDate() const;
    /// When the asset was last added or changed.
    Date modificationDate() const;
    /// The file name the original had when it was added.
    const std::string& originalFilename() const;
    /// The type of the original file ("public.jpeg", "public.heic"...).
    const std::string& uniformTypeIdentifier() const;
    /// True when the current version is an edit (it has adjustment data and rendered content).
    bool hasAdjustments() const;

    /// Asks for the input of an edit: the current version's file (the rendered edit when there is
    /// one, else the original) with the current adjustment data. Answers on a worker thread.
    PHContentEditingInputRequestID
    requestContentEditingInput(const PHContentEditingInputRequestOptions& options,
                               PHContentEditingInputHandler handler) const;

    /// Same identifier.
    bool operator==(const PHAsset& other) const {
        return localIdentifier() == other.localIdentifier();
    }

    /// Made by the library from one of its records.
    PHAsset(std::shared_ptr<const detail::AssetRecord> record,
            std::shared_ptr<detail::LibraryStore> store);

    /// The store the asset came from, for the library's own use.
    const std::shared_ptr<detail::LibraryStore>& store() const { return store_; }

private:
    std::shared_ptr<const detail::AssetRecord> record_;
    std::shared_ptr<detail::LibraryStore> store_;
};

/// What an edit starts from: the current version of one photo.
class PHContentEditingInput {
public:
    /// The local identifier of the asset the input is for.
    const std::string& assetLocalIdentifier() const { return assetLocalIdentifier_; }
    /// The current full-size image file. Read it; never write it.
    const std::filesystem::path& fullSizeImageURL() const { return fullSizeImageURL_; }
    /// The stored orientation of that file's pixels.
    PHImageOrientation fullSizeImageOrientation() const { return orientation_; }
    /// The type of that file.
    const std::string& uniformTypeIdentifier() const { return uniformTypeIdentifier_; }
    /// The asset's creation date.
    Date creationDate() const { return creationDate_; }
    /// The adjustment data of the current version; nothing when it is the unedited original.
    const std::optional<PHAdjustmentData>& adjustmentData() const { return adjustmentData_; }
    /// Reads the full-size image file. Throws `PHPhotosError` (missingResource) when it is gone.
    std::vector<std::uint8_t> fullSizeImageData() const;

    /// Made by the library.
    PHContentEditingInput(std::string assetLocalIdentifier, std::filesystem::path fullSizeImageURL,
                          PHImageOrientation orientation, std::string uniformTypeIdentifier,
                          Date creationDate, std::optional<PHAdjustmentData> adjustmentData,
                          std::shared_ptr<detail::LibraryStore> store);

    /// The store the input came from, for the library's own use.
    const std::shared_ptr<detail::LibraryStore>& store() const { return store_; }

private:
    std::string assetLocalIdentifier_;
    std::filesystem::path fullSizeImageURL_;
    PHImageOrientation orientation_;
    std::string uniformTypeIdentifier_;
    Date creationDate_;
    std::optional<PHAdjustmentData> adjustmentData_;
    std::shared_ptr<detail::LibraryStore> store_;
};

} // namespace ph
