// Errors of the photo library, in the photo library's own error domain, so that callers can tell
// the user's refusal of a change (code 3072) from every other failure.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ph {

/// The error domain of every `PHPhotosError`.
inline constexpr std::string_view kPHPhotosErrorDomain = "PHPhotosErrorDomain";

/// The codes the library reports. The numbers are the platform's, so that code written against
/// them (3072 above all) reads the same here.
enum class PHPhotosErrorCode : int {
    internalError = -1,        ///< The library itself failed (database, disk).
    userCancelled = 3072,      ///< The user refused the change when asked to confirm it.
    libraryUnavailable = 3114, ///< The library's database could not be opened or is damaged.
    identifierNotFound = 3201, ///< No asset has the given local identifier.
    changeNotSupported = 3300, ///< The change asks for something the library cannot do.
    invalidResource = 3302,    ///< Data or a file given to the library is not a usable image.
    missingResource = 3303,    ///< A file the library needs is not there.
    accessRestricted = 3310,   ///< The app's access to the library is restricted.
    accessUserDenied = 3311,   ///< The user has not granted the access this operation needs.
};

/// A failure of the photo library. Thrown by blocking calls and handed to completion handlers as
/// a `std::exception_ptr`.
class PHPhotosError : public std::runtime_error {
public:
    /// An error with `code` and a developer message.
    PHPhotosError(PHPhotosErrorCode code, const std::string& message);

    /// Always `kPHPhotosErrorDomain`.
    std::string_view domain() const { return kPHPhotosErrorDomain; }
    /// The error's code.
    PHPhotosErrorCode code() const { return code_; }
    /// The code as a plain number (3072 for a cancelled change).
    int rawCode() const { return static_cast<int>(code_); }

private:
    PHPhotosErrorCode code_;
};

/// True when `error` holds a `PHPhotosError` with code 3072 (the user cancelled the change).
bool isUserCancelled(const std::exception_ptr& error);

} // namespace ph
