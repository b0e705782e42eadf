// The load of a picked photo: one shared loader that runs at most one load per photo at a time
// and tries the picker's own bytes first, the photo library second and its memory of the last
// three photos loaded last; and the decoding of those bytes into an upright image.
#pragma once

#include "platform/concurrency/serial_executor.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_image.h"
#include "platform/photos/photo_library.h"
#include "platform/photos/photos_picker_item.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx {

/// What a `TransferableLoader` works with.
struct TransferableLoaderOptions {
    /// The photo library to fall back to; the shared library, read at each load, when empty.
    std::shared_ptr<ph::PHPhotoLibrary> library;
    /// Where the loader's operations run; the shared worker pool when empty. Tests give an
    /// executor they drain by hand.
    concurrency::Executor* executor = nullptr;
};

/// Loads the bytes of picked photos. Every screen of the editing flow loads the picked photo
/// again; a second request for a photo whose load is running joins that load, so the picker is
/// asked once however many screens ask at the same time.
///
///     auto bytes = co_await TransferableLoader::shared().load(item);   // bytes or nothing
///
/// Where the bytes come from, in order: the picker item; the photo library (only with read-write
/// access authorised or limited); the bytes remembered from an earlier load of the same photo.
/// When all three give nothing, a picker error is passed on, else the load gives nothing.
///
/// THREAD-SAFETY: an actor. Call from any executor; operations run one piece at a time on the
/// loader, which lets other loads in while one waits for the picker or the library, and the
/// caller resumes on its own executor. The loader must outlive its operations (the shared one
/// lives for the process).
class TransferableLoader : public concurrency::Actor {
public:
    using Bytes = ph::PhotosPickerItem::Data;

    /// How many photos' bytes the loader remembers.
    static constexpr std::size_t recentLimit = 3;

    using Options = TransferableLoaderOptions;

    /// The one loader of the process, made on first use and never released.
    static TransferableLoader& shared();

    /// A loader of its own (tests; the app uses `shared()`).
    explicit TransferableLoader(Options options = {});

    /// The bytes of the picked photo, or nothing. Fails with the `GeneralError` "No photo item
    /// identifier" for an item without identifier, or with the picker's error when neither the
    /// library nor the memory has the photo, or with `CancellationError` when the load is
    /// cancelled while the picker answers. Joiners of one load get the same result or error.
    concurrency::Task<std::optional<Bytes>> load(ph::PhotosPickerItem item);

    /// The current version of the library photo `assetId`, or nothing without read-write access
    /// authorised or limited, or when the library has no such photo. Fails only when cancelled.
    concurrency::Task<std::optional<Bytes>> loadFromLibrary(std::string assetId);

    /// Remembers `bytes` as the newest entry for `identifier`, replacing an older one and
    /// forgetting the oldest beyond `recentLimit`.
    concurrency::Task<void> remember(Bytes bytes, std::string identifier);

private:
    concurrency::Task<std::optional<Bytes>> runLoad(ph::PhotosPickerItem item,
                                                    std::string identifier);
    void rememberOnLoader(Bytes bytes, const std::string& identifier);
    std::shared_ptr<ph::PHPhotoLibrary> library() const;

    std::shared_ptr<ph::PHPhotoLibrary> library_;
    // Touched only on the loader.
    std::map<std::string, concurrency::TaskHandle<std::optional<Bytes>>> activeTasks_;
    std::vector<std::pair<std::string, Bytes>> recentData_; // oldest first
};

/// The picked photo as an image, turned upright as its stored orientation says: the body of a
/// picker selection's `LoadableImage::load`. Fails with the loader's error, with the
/// `GeneralError` "Could not load transferable" when no bytes came, and with "Data not
/// convertible" when they do not decode. Decoding runs on the caller's executor, not the
/// loader's.
concurrency::Task<ci::CIImage> loadImage(ph::PhotosPickerItem item,
                                         TransferableLoader& loader = TransferableLoader::shared());

} // namespace vx
