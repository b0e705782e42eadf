/*
 * Builds the photo library's exception and recognises a cancelled change by rethrowing a stored
 * exception and testing first its type, then its code.
 */
#include "platform/photos/photos_error.h"

namespace ph {

PHPhotosError::PHPhotosError(PHPhotosErrorCode code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

bool isUserCancelled(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const PHPhotosError& photosError) {
        return photosError.code() == PHPhotosErrorCode::userCancelled;
    } catch (...) {
        return false;
    }
}

} // namespace ph
