/*
 * Takes the top-level orientation out of a property dictionary, giving nothing for a missing or
 * malformed entry.
 */
#include "platform/coreimage/image_properties.h"

#include <string>

namespace cg {

std::optional<int> orientationProperty(const ImageProperties& properties) {
    if (!properties.is_object())
        return std::nullopt;
    auto it = properties.find(std::string(kCGImagePropertyOrientation));
    if (it == properties.end() || !it->is_number())
        return std::nullopt;
    const double v = it->get<double>();
    // A real such as 6.0 passes as 6; 6.5 is refused.
    if (v < 1 || v > 8 || v != static_cast<int>(v))
        return std::nullopt;
    return static_cast<int>(v);
}

} // namespace cg
