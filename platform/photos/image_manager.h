// Requests for the image data of an asset, answered on a worker thread.
#pragma once

#include "platform/photos/asset.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ph {

/// Which version of the photo a request gives.
enum class PHImageRequestOptionsVersion : int {
    current = 0,    ///< The rendered edit when there is one, else the original.
    unadjusted = 1, ///< The original, without the edit.
    original = 2,   ///< The original file.
};

/// How a request trades quality for speed. Every answer here is the full-quality file; the mode
/// is recorded.
enum class PHImageRequestOptionsDeliveryMode : int {
    opportunistic = 0,
    highQualityFormat = 1,
    fastFormat = 2,
};

/// Options of an image request.
struct PHImageRequestOptions {
    /// Which version to give.
    PHImageRequestOptionsVersion version = PHImageRequestOptionsVersion::current;
    /// Quality against speed (recorded).
    PHImageRequestOptionsDeliveryMode deliveryMode =
        PHImageRequestOptionsDeliveryMode::opportunistic;
    /// Whether a photo kept only in the cloud may be downloaded (recorded; every photo is local).
    bool networkAccessAllowed = false;
};

/// Identifies an image request; never 0.
using PHImageRequestID = std::int32_t;

/// The extra answer of an image request.
struct PHImageRequestInfo {
    /// Why no data came, when none came.
    std::exception_ptr error;
    /// True when the request was cancelled before it ran.
    bool cancelled = false;
    /// True when the photo would have to be downloaded; never here.
    bool isInCloud = false;
    /// True for a lower-quality preview answer; never here.
    bool isDegraded = false;
};

/// Called once with the bytes (nothing on failure), their type, the stored orientation and info.
using PHImageDataHandler =
    std::function<void(std::optional<std::vector<std::uint8_t>> imageData, std::string dataUTI,
                       PHImageOrientation orientation, const PHImageRequestInfo& info)>;

/// Fetches the bytes of assets' images. An asset's request goes to the library the asset came
/// from, so one manager serves every library. Requests are not checked against the app's
/// authorisation: an asset is had only through a fetch, which is.
///
/// THREAD-SAFETY: every method may be called from any thread; handlers run on the shared worker
/// pool, exactly once per request.
class PHImageManager {
public:
    /// The process's manager.
    static PHImageManager& defaultManager();

    /// Asks for the bytes of `asset`'s image in the version `options` name. A photo deleted since
    /// it was fetched, or whose file is gone, answers with no data and an error in the info.
    PHImageRequestID requestImageDataAndOrientation(const PHAsset& asset,
                                                    const PHImageRequestOptions& options,
                                                    PHImageDataHandler handler);
    /// Cancels a request that has not run yet: its handler gets no data and `cancelled` set.
    void cancelImageRequest(PHImageRequestID requestID);

private:
    PHImageManager() = default;
    bool takeCancelled(PHImageRequestID requestID);

    std::mutex mutex_;
    std::set<PHImageRequestID> pending_;
    std::set<PHImageRequestID> cancelled_;
};

} // namespace ph
