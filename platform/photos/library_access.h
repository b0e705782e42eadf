// The platform's own way into a library, for the import tool and the browser host's uploads:
// changes applied without asking for authorisation or confirmation, as a computer filling the
// library would.
#pragma once

#include "platform/photos/photo_library.h"

namespace ph::detail {

struct LibraryAccess {
    /// Applies `block` on the library's thread and waits; throws the error. Observers are told.
    static void performTrustedChangesAndWait(PHPhotoLibrary& library,
                                             const PHPhotoLibrary::ChangeBlock& block);
    /// Every asset, oldest first, whatever the app's authorisation: what the system's own photo
    /// picker shows. Empty when the library cannot be used.
    static PHFetchResult<PHAsset> fetchAllAssets(const PHPhotoLibrary& library);
};

} // namespace ph::detail
