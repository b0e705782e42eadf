/*
 * Answers requests for a photo's bytes on the shared worker pool. A request takes a new id, is
 * entered in pending_ and is posted; the worker records it with the asset's library, claims the id
 * through takeCancelled, then reads the file or reports the cancellation. The mutex guards the two
 * id sets and is not held while the store reads or a handler runs.
 */
#include "platform/photos/image_manager.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/photos/internal/library_store.h"

#include <atomic>

namespace ph {

namespace {

std::atomic<PHImageRequestID> nextImageRequestID{1};

} // namespace

PHImageManager& PHImageManager::defaultManager() {
    static PHImageManager manager;
    return manager;
}

PHImageRequestID PHImageManager::requestImageDataAndOrientation(
    const PHAsset& asset, const PHImageRequestOptions& options, PHImageDataHandler handler) {
    PHImageRequestID id = nextImageRequestID++;
    {
        // The id is pending before the job is posted; otherwise a fast worker could claim it first
        // and it would stay pending.
        std::lock_guard lock(mutex_);
        pending_.insert(id);
    }
    concurrency::WorkerPool::shared().post([this, id, store = asset.store(),
                                            localIdentifier = asset.localIdentifier(), options,
                                            handler = std::move(handler)] {
        PHRecordedRequest request;
        request.kind = PHRecordedRequest::Kind::imageData;
        request.localIdentifier = localIdentifier;
        request.imageOptions = options;
        store->record(request);

        PHImageRequestInfo info;
        if (takeCancelled(id)) {
            info.cancelled = true;
            if (handler)
                handler(std::nullopt, {}, PHImageOrientation::up, info);
            return;
        }
        std::optional<std::vector<std::uint8_t>> data;
        detail::VersionFile file;
        try {
            data = store->readVersion(
                localIdentifier, options.version == PHImageRequestOptionsVersion::current, &file);
        } catch (...) {
            info.error = std::current_exception();
        }
        // Moving from data leaves the optional engaged, so the tests of data give the same result
        // in whatever order the arguments are evaluated.
        if (handler)
            handler(std::move(data), data ? file.uniformTypeIdentifier : std::string(),
                    data ? PHImageOrientation(file.orientation) : PHImageOrientation::up, info);
    });
    return id;
}

void PHImageManager::cancelImageRequest(PHImageRequestID requestID) {
    std::lock_guard lock(mutex_);
    // An id the worker has already claimed is no longer pending, so a late cancel leaves nothing
    // behind.
    if (pending_.erase(requestID))
        cancelled_.insert(requestID);
}

bool PHImageManager::takeCancelled(PHImageRequestID requestID) {
    std::lock_guard lock(mutex_);
    pending_.erase(requestID);
    return cancelled_.erase(requestID) > 0;
}

} // namespace ph
