/*
 * Turns single values and maps of them into JSON, the map version converting each entry through
 * the single-value one.
 */
#include "platform/backend/net/value.h"

namespace net {

nlohmann::json toJSON(const Value& value) {
    return std::visit([](const auto& held) { return nlohmann::json(held); }, value);
}

nlohmann::json toJSON(const ValueMap& values) {
    // Starting from an explicit object makes an empty map give {} instead of null.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : values)
        object[key] = toJSON(value);
    return object;
}

} // namespace net
