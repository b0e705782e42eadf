/*
 * Converts between Date's floating-point seconds and system-clock time points, passing through
 * whole microseconds in both directions.
 */
#include "platform/foundation/date.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace foundation {

Date Date::now() {
    return fromTimePoint(std::chrono::system_clock::now());
}

Date Date::fromTimePoint(std::chrono::system_clock::time_point time) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return since1970(static_cast<double>(micros) / 1e6);
}

std::chrono::system_clock::time_point Date::timePoint() const {
    // Clamped so that a far-off or non-finite date cannot overflow the conversion.
    double seconds = timeIntervalSince1970();
    // clamp would let NaN through, as comparisons with it are false; it becomes 1 January 1970.
    // Infinities are left to the clamp.
    if (std::isnan(seconds))
        seconds = 0;
    seconds = std::clamp(seconds, -9.0e12, 9.0e12);
    // At the bound, 9.0e12 seconds make 9.0e18 microseconds, just below the 64-bit limit of about
    // 9.22e18.
    const auto micros = static_cast<std::int64_t>(seconds * 1e6);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(micros)));
}

} // namespace foundation
