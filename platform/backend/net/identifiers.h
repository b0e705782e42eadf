// Random identifiers and wall-clock stamps for the records the clients send.
#pragma once

#include <cstdint>
#include <string>

namespace net {

/// A random (version 4) UUID in lower-case text form. Safe from any thread.
std::string randomUUID();

/// Microseconds since the Unix epoch, from the system clock.
std::int64_t nowMicroseconds();

/// The time as "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC), from microseconds since the Unix epoch.
std::string iso8601(std::int64_t microseconds);

} // namespace net
