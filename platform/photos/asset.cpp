/*
 * Serves read-only photo snapshots and the asynchronous request that starts an edit. The getters
 * of `PHAsset` read the shared record taken at fetch time, so they never show later changes.
 * `requestContentEditingInput` posts a job to the shared worker pool; the job goes back to the
 * store for the current record and file, then hands the handler either a `PHContentEditingInput`
 * or the exception that prevented one. The input carries the file's path, not its bytes, which are
 * read when `fullSizeImageData` is called.
 */
#include "platform/photos/asset.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/photos/internal/library_store.h"

#include <atomic>
#include <cassert>

namespace ph {

namespace {

// Shared by every asset and thread, hence atomic. The post-increment below hands out the old
// value, so the first request gets 1, the second 2.
std::atomic<PHContentEditingInputRequestID> nextEditingRequestID{1};

} // namespace

PHAsset::PHAsset(std::shared_ptr<const detail::AssetRecord> record,
                 std::shared_ptr<detail::LibraryStore> store)
    : record_(std::move(record)), store_(std::move(store)) {
    assert(record_ && store_ && "an asset comes from a library record");
}

const std::string& PHAsset::localIdentifier() const {
    return record_->localIdentifier;
}
Date PHAsset::creationDate() const {
    return record_->creationDate;
}
Date PHAsset::modificationDate() const {
    return record_->modificationDate;
}
const std::string& PHAsset::originalFilename() const {
    return record_->originalFilename;
}
const std::string& PHAsset::uniformTypeIdentifier() const {
    return record_->uniformTypeIdentifier;
}
// The rendered file decides, not the adjustment data; the editing input below applies the same
// test to the fresh record.
bool PHAsset::hasAdjustments() const {
    return record_->renderedFile.has_value();
}

PHContentEditingInputRequestID
PHAsset::requestContentEditingInput(const PHContentEditingInputRequestOptions& options,
                                    PHContentEditingInputHandler handler) const {
    auto id = nextEditingRequestID++;
    // The job captures copies and the store's shared pointer, not `this`, so the asset may be
    // destroyed before the job runs. The handler may even run before the caller has received the
    // ID.
    concurrency::WorkerPool::shared().post([store = store_, localIdentifier = localIdentifier(),
                                            options, handler = std::move(handler)] {
        PHRecordedRequest request;
        request.kind = PHRecordedRequest::Kind::contentEditingInput;
        request.localIdentifier = localIdentifier;
        request.editingOptions = options;
        // Recorded ahead of the lookup, so requests for an unknown identifier or a missing file
        // are recorded too.
        store->record(request);

        std::optional<PHContentEditingInput> input;
        PHContentEditingInputInfo info;
        try {
            // Read the record afresh: the snapshot may be older than the last edit.
            auto records = store->fetch({localIdentifier});
            if (records.empty())
                throw PHPhotosError(PHPhotosErrorCode::identifierNotFound,
                                    "No asset with identifier " + localIdentifier);
            auto file = store->versionFile(localIdentifier, true);
            // With an error code the check returns false instead of throwing, so an absent file
            // and an unreadable path both end as `missingResource`.
            std::error_code error;
            if (!std::filesystem::is_regular_file(file.path, error))
                throw PHPhotosError(PHPhotosErrorCode::missingResource,
                                    "The photo's file is missing: " + file.path.string());
            const auto& record = records.front();
            input.emplace(localIdentifier, file.path, PHImageOrientation(file.orientation),
                          file.uniformTypeIdentifier, record.creationDate,
                          record.renderedFile ? record.adjustmentData : std::nullopt, store);
        } catch (...) {
            // Leaves `input` empty, so the handler sees either an input or an error.
            info.error = std::current_exception();
        }
        // Called outside the `try`, so an exception from the handler is not mistaken for a failed
        // request and the handler is not called again.
        if (handler)
            handler(std::move(input), info);
    });
    return id;
}

PHContentEditingInput::PHContentEditingInput(std::string assetLocalIdentifier,
                                             std::filesystem::path fullSizeImageURL,
                                             PHImageOrientation orientation,
                                             std::string uniformTypeIdentifier, Date creationDate,
                                             std::optional<PHAdjustmentData> adjustmentData,
                                             std::shared_ptr<detail::LibraryStore> store)
    : assetLocalIdentifier_(std::move(assetLocalIdentifier)),
      fullSizeImageURL_(std::move(fullSizeImageURL)), orientation_(orientation),
      uniformTypeIdentifier_(std::move(uniformTypeIdentifier)), creationDate_(creationDate),
      adjustmentData_(std::move(adjustmentData)), store_(std::move(store)) {}

std::vector<std::uint8_t> PHContentEditingInput::fullSizeImageData() const {
    return detail::readFile(fullSizeImageURL_, detail::kMaxResourceBytes);
}

} // namespace ph
