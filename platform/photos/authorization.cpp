/*
 * Converts authorization statuses and access levels to their names and back. One table serves both
 * directions for statuses, so the two cannot disagree; names must match exactly, including case.
 */
#include "platform/photos/authorization.h"

#include <array>
#include <utility>

namespace ph {

namespace {

// Keep the size equal to the entries: a spare slot would be zero-filled, and its empty name would
// parse as `notDetermined`.
constexpr std::array<std::pair<PHAuthorizationStatus, std::string_view>, 5> kStatusNames{{
    {PHAuthorizationStatus::notDetermined, "notDetermined"},
    {PHAuthorizationStatus::restricted, "restricted"},
    {PHAuthorizationStatus::denied, "denied"},
    {PHAuthorizationStatus::authorized, "authorized"},
    {PHAuthorizationStatus::limited, "limited"},
}};

} // namespace

std::string_view toString(PHAuthorizationStatus status) {
    for (const auto& [value, name] : kStatusNames)
        if (value == status)
            return name;
    // Reached for a number outside the table; "unknown" does not parse back to a status.
    return "unknown";
}

std::string_view toString(PHAccessLevel level) {
    return level == PHAccessLevel::addOnly ? "addOnly" : "readWrite";
}

std::optional<PHAuthorizationStatus> authorizationStatusFromString(std::string_view name) {
    for (const auto& [value, valueName] : kStatusNames)
        if (valueName == name)
            return value;
    return std::nullopt;
}

std::optional<PHAccessLevel> accessLevelFromString(std::string_view name) {
    if (name == "addOnly")
        return PHAccessLevel::addOnly;
    if (name == "readWrite")
        return PHAccessLevel::readWrite;
    return std::nullopt;
}

} // namespace ph
