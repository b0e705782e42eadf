/*
 * Fetches a picked photo's bytes and decodes them into an image. load joins a running load of the
 * same identifier or spawns runLoad, which tries the picker item, then the photo library, then the
 * bytes remembered from earlier loads. activeTasks_ and recentData_ are shared by these loads
 * without a lock, so each coroutine that touches them first hops to the loader with onActor(). The
 * free function loadImage sits on top and turns missing or undecodable bytes into errors.
 */
#include "pipeline/photos/transferable_loader.h"

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/continuation.h"
#include "platform/photos/image_manager.h"
#include "services/general_error.h"

#include <algorithm>

namespace vx {

namespace {

using Bytes = TransferableLoader::Bytes;

// The picker item's own bytes: bytes, nothing, or the item's error thrown here.
concurrency::Task<std::optional<Bytes>> loadTransferable(ph::PhotosPickerItem item) {
    // The item can be captured by reference because this frame stays suspended, and so keeps it
    // alive, until the continuation is resumed. The callback copies the continuation, since it may
    // outlive the lambda.
    co_return co_await concurrency::withContinuation<std::optional<Bytes>>(
        [&item](concurrency::Continuation<std::optional<Bytes>> continuation) {
            item.loadTransferable(
                [continuation](std::optional<Bytes> data, std::exception_ptr error) {
                    if (error)
                        continuation.resumeThrowing(error);
                    else
                        continuation.resume(std::move(data));
                });
        });
}

} // namespace

TransferableLoader& TransferableLoader::shared() {
    // Never destroyed: loads may still be finishing on the pool while the process exits.
    static TransferableLoader* const loader = new TransferableLoader();
    return *loader;
}

TransferableLoader::TransferableLoader(Options options)
    : Actor(options.executor ? *options.executor : concurrency::WorkerPool::shared()),
      library_(std::move(options.library)) {}

// Resolved on each call: a null library_ means the shared library at that moment.
std::shared_ptr<ph::PHPhotoLibrary> TransferableLoader::library() const {
    return library_ ? library_ : ph::PHPhotoLibrary::shared();
}

concurrency::Task<std::optional<Bytes>> TransferableLoader::load(ph::PhotosPickerItem item) {
    co_await onActor();
    const std::optional<std::string> identifier = item.itemIdentifier();
    if (!identifier)
        throw GeneralError::make("No photo item identifier");

    // Nothing is awaited between this lookup and the emplace below, so two loads of one identifier
    // cannot both start a task.
    if (auto running = activeTasks_.find(*identifier); running != activeTasks_.end()) {
        // Copied out of the map because runLoad erases the entry before the task finishes, which
        // would invalidate the iterator.
        const auto task = running->second;
        co_return co_await task;
    }
    // Spawned onto the loader itself, so the body cannot start before the task is stored: this
    // job has to end first.
    auto task = concurrency::spawn(executor(),
                                   [this, item, id = *identifier]() { return runLoad(item, id); });
    activeTasks_.emplace(*identifier, task);
    co_return co_await task;
}

concurrency::Task<std::optional<Bytes>> TransferableLoader::runLoad(ph::PhotosPickerItem item,
                                                                    std::string identifier) {
    co_await onActor();
    std::optional<Bytes> bytes;
    std::exception_ptr pickerError;
    try {
        bytes = co_await loadTransferable(item);
    } catch (const concurrency::CancellationError&) {
        // Nobody waits for the photo any more: the library is not asked, and a later load
        // starts afresh.
        activeTasks_.erase(identifier);
        throw;
    } catch (...) {
        // Held back rather than thrown, since the library or the memory may still supply the
        // photo; it surfaces only when both come up empty.
        pickerError = std::current_exception();
    }
    // Also taken when the picker answered with nothing and no error.
    if (!bytes)
        bytes = co_await loadFromLibrary(identifier);
    if (bytes) {
        // Passes a copy, as bytes is still returned below.
        rememberOnLoader(*bytes, identifier);
        activeTasks_.erase(identifier);
        co_return bytes;
    }

    // Neither source had it; the memory is read, not reordered.
    const auto remembered =
        std::find_if(recentData_.rbegin(), recentData_.rend(),
                     [&identifier](const auto& entry) { return entry.first == identifier; });
    // remembered points into recentData_, so erasing from activeTasks_ leaves it valid.
    activeTasks_.erase(identifier);
    if (remembered != recentData_.rend())
        co_return remembered->second;
    if (pickerError)
        std::rethrow_exception(pickerError);
    co_return std::nullopt;
}

concurrency::Task<std::optional<Bytes>> TransferableLoader::loadFromLibrary(std::string assetId) {
    co_await onActor();
    const auto photoLibrary = library();
    // Access that is not granted yields nothing; no request for it is made here.
    if (!photoLibrary ||
        !ph::isGranted(photoLibrary->authorizationStatus(ph::PHAccessLevel::readWrite)))
        co_return std::nullopt;
    const std::optional<ph::PHAsset> asset = photoLibrary->fetchAssets({assetId}).firstObject();
    if (!asset)
        co_return std::nullopt;

    ph::PHImageRequestOptions options;
    // Asks for the photo with its edits applied, as one full-quality result, downloading it if it
    // is only in iCloud.
    options.version = ph::PHImageRequestOptionsVersion::current;
    options.deliveryMode = ph::PHImageRequestOptionsDeliveryMode::highQualityFormat;
    options.networkAccessAllowed = true;

    std::optional<Bytes> data;
    try {
        data = co_await concurrency::withContinuation<std::optional<Bytes>>(
            [&asset, &options](concurrency::Continuation<std::optional<Bytes>> continuation) {
                ph::PHImageManager::defaultManager().requestImageDataAndOrientation(
                    *asset, options,
                    [continuation](std::optional<std::vector<std::uint8_t>> imageData,
                                   std::string /*dataUTI*/, ph::PHImageOrientation,
                                   const ph::PHImageRequestInfo&) {
                        continuation.resume(std::move(imageData));
                    });
            });
    } catch (const concurrency::CancellationError&) {
        throw;
    } catch (...) {
        // A request that never answers counts as no data: this step fails only when cancelled.
        data.reset();
    }
    co_return data;
}

concurrency::Task<void> TransferableLoader::remember(Bytes bytes, std::string identifier) {
    co_await onActor();
    rememberOnLoader(std::move(bytes), identifier);
}

// Keeps recentData_ ordered oldest to newest with one entry per identifier: with A, B stored,
// remembering A again leaves B, A. Each call adds one entry, so the trim drops at most the single
// oldest.
void TransferableLoader::rememberOnLoader(Bytes bytes, const std::string& identifier) {
    std::erase_if(recentData_,
                  [&identifier](const auto& entry) { return entry.first == identifier; });
    recentData_.emplace_back(identifier, std::move(bytes));
    if (recentData_.size() > recentLimit)
        recentData_.erase(recentData_.begin(),
                          recentData_.begin() +
                              static_cast<std::ptrdiff_t>(recentData_.size() - recentLimit));
}

concurrency::Task<ci::CIImage> loadImage(ph::PhotosPickerItem item, TransferableLoader& loader) {
    const std::optional<Bytes> bytes = co_await loader.load(std::move(item));
    if (!bytes)
        throw GeneralError::make("Could not load transferable");
    ci::CIImageOptions options;
    // Applies the orientation recorded in the data, so a photo stored sideways with a rotation tag
    // comes out upright.
    options.applyOrientationProperty = true;
    std::optional<ci::CIImage> image = ci::CIImage::fromData(*bytes, options);
    if (!image)
        throw GeneralError::make("Data not convertible");
    co_return std::move(*image);
}

} // namespace vx
