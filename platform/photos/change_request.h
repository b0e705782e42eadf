// The requests a change block makes: new photos (creation requests with their resource), edits
// (change requests with a content-editing output) and deletions. A block only describes the
// change; the library applies it after the block returns, whole or not at all.
#pragma once

#include "platform/photos/asset.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ph {

namespace detail {
struct ChangeSet;
}

/// The role of a resource in a creation request. The library stores photos only.
enum class PHAssetResourceType : int { photo = 1, video = 2, audio = 3, alternatePhoto = 4 };

/// Options of a resource added to a creation request.
struct PHAssetResourceCreationOptions {
    /// The file name to keep as the original's name; empty for one made by the library.
    std::string originalFilename;
    /// The resource's type; empty to take it from the data. A type that does not match the data
    /// makes the change fail.
    std::string uniformTypeIdentifier;
};

/// Names an asset that a creation request will make, before the change is applied.
struct PHObjectPlaceholder {
    /// The identifier the new asset gets when the change is applied.
    std::string localIdentifier;
};

/// The output of an edit: adjustment data and the rendered image the caller writes to
/// `renderedContentURL()`. The file lives in the library's staging folder until the change that
/// carries the output is applied; it is removed when the last copy of an unapplied output goes.
class PHContentEditingOutput {
public:
    /// An output for an edit of the asset that `input` came from.
    explicit PHContentEditingOutput(const PHContentEditingInput& input);

    /// Sets the adjustment data; an edit without it is refused.
    void setAdjustmentData(PHAdjustmentData adjustmentData);
    /// The adjustment data, when set.
    const std::optional<PHAdjustmentData>& adjustmentData() const;

    /// Where to write the rendered image, of type `uniformTypeIdentifier` ("public.jpeg", the
    /// default, or "public.heic"); the last type asked for is the one the change expects.
    /// Throws `PHPhotosError` (changeNotSupported) for any other type.
    std::filesystem::path
    renderedContentURL(std::string_view uniformTypeIdentifier = "public.jpeg");
    /// The type the rendered image is expected in.
    std::string renderedContentType() const;
    /// The local identifier of the asset being edited.
    const std::string& assetLocalIdentifier() const;

    /// Shared state of the copies of one output, for the library's own use.
    struct State;
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

/// A request to add one photo, made with `PHChangeContext::creationRequestForAsset`.
class PHAssetCreationRequest {
public:
    /// Adds a resource from bytes; the library keeps its own copy.
    void addResource(PHAssetResourceType type, std::vector<std::uint8_t> data,
                     const PHAssetResourceCreationOptions& options = {});
    /// Adds a resource from a file, read when the change is applied.
    void addResource(PHAssetResourceType type, const std::filesystem::path& fileURL,
                     const PHAssetResourceCreationOptions& options = {});
    /// Sets the creation date; without one the library takes the capture date from the file.
    void setCreationDate(std::optional<Date> date) { creationDate_ = date; }
    /// The creation date set, if any.
    const std::optional<Date>& creationDate() const { return creationDate_; }
    /// The identifier the new asset will have.
    PHObjectPlaceholder placeholderForCreatedAsset() const { return {localIdentifier_}; }

    /// Made by the change context.
    explicit PHAssetCreationRequest(std::string localIdentifier)
        : localIdentifier_(std::move(localIdentifier)) {}

    /// One added resource.
    struct Resource {
        PHAssetResourceType type;
        std::variant<std::vector<std::uint8_t>, std::filesystem::path> content;
        PHAssetResourceCreationOptions options;
    };
    /// The resources added, for the library's own use.
    const std::vector<Resource>& resources() const { return resources_; }
    /// The identifier of the new asset.
    const std::string& localIdentifier() const { return localIdentifier_; }

private:
    std::string localIdentifier_;
    std::vector<Resource> resources_;
    std::optional<Date> creationDate_;
};

/// A request to change one existing photo, made with `PHChangeContext::changeRequestForAsset`.
class PHAssetChangeRequest {
public:
    /// Replaces the photo's current version with the output's rendered image and adjustment data.
    void setContentEditingOutput(const PHContentEditingOutput& output);
    /// Throws away the photo's edit, so that the original is its current version again.
    void revertAssetContentToOriginal();
    /// The photo being changed.
    const std::string& localIdentifier() const { return localIdentifier_; }

    /// Made by the change context.
    explicit PHAssetChangeRequest(std::string localIdentifier)
        : localIdentifier_(std::move(localIdentifier)) {}

    /// The output set, for the library's own use.
    const std::optional<PHContentEditingOutput>& contentEditingOutput() const { return output_; }
    /// True when a revert was asked for after the last output.
    bool reverts() const { return revert_; }

private:
    std::string localIdentifier_;
    std::optional<PHContentEditingOutput> output_;
    bool revert_ = false;
};

/// What a change block receives: the place where it makes its requests. Valid only during the
/// block; the references it hands out end with it.
///
/// THREAD-SAFETY: used only by the block, on the library's thread.
class PHChangeContext {
public:
    PHChangeContext();
    PHChangeContext(const PHChangeContext&) = delete;
    PHChangeContext& operator=(const PHChangeContext&) = delete;

    /// A new request to add one photo; give it one photo resource.
    PHAssetCreationRequest& creationRequestForAsset();
    /// The request to change `asset`; asking twice for one asset gives the same request.
    PHAssetChangeRequest& changeRequestForAsset(const PHAsset& asset);
    /// Deletes `assets`; a deleted asset's change requests are dropped.
    void deleteAssets(const std::vector<PHAsset>& assets);

    /// The requests made, checked and gathered for the library. Throws `PHPhotosError` when one
    /// is unusable (no photo resource, data that is not an image, an edit without adjustment data).
    detail::ChangeSet takeChangeSet();

private:
    std::deque<PHAssetCreationRequest> creations_;
    std::deque<PHAssetChangeRequest> changes_;
    std::vector<std::string> deletions_;
};

} // namespace ph
