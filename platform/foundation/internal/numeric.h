// Number conversions shared by the foundation sources; not part of the public layer.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace foundation::internal {

/// Truncates toward zero, saturating at the int64 range; NaN gives 0 (a plain cast would be UB).
inline std::int64_t saturatingTruncate(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

} // namespace foundation::internal
