// How much of the photo library the app may use: one status per access level.
#pragma once

#include <optional>
#include <string_view>

namespace ph {

/// The two kinds of access an app asks for. The numbers are the platform's.
enum class PHAccessLevel : int {
    addOnly = 1,   ///< May add new photos, sees nothing.
    readWrite = 2, ///< May read and change the library.
};

/// The answer for one access level. The numbers are the platform's; a status read from outside
/// may hold a number not listed here, which callers treat as "not granted".
enum class PHAuthorizationStatus : int {
    notDetermined = 0, ///< The user has not been asked yet.
    restricted = 1,    ///< Access is blocked by the device's policy; the user cannot change it.
    denied = 2,        ///< The user refused access.
    authorized = 3,    ///< The user granted full access.
    limited = 4,       ///< The user granted access to part of the library.
};

/// True for `authorized` and `limited`: the statuses under which the library does the work.
constexpr bool isGranted(PHAuthorizationStatus status) {
    return status == PHAuthorizationStatus::authorized || status == PHAuthorizationStatus::limited;
}

/// The status's name as written in the library's settings file ("notDetermined", "limited"...).
std::string_view toString(PHAuthorizationStatus status);
/// The level's name ("addOnly", "readWrite").
std::string_view toString(PHAccessLevel level);
/// The status named `name`, or nothing for an unknown name.
std::optional<PHAuthorizationStatus> authorizationStatusFromString(std::string_view name);
/// The level named `name`, or nothing for an unknown name.
std::optional<PHAccessLevel> accessLevelFromString(std::string_view name);

} // namespace ph
