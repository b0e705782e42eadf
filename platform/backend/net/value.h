// The values an analytics event or property may carry, shared by both analytics clients.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace net {

/// A string, an integer, a floating-point number or a Boolean. A string literal converts to a
/// string and an integer literal to an integer (never to bool or double).
using Value = std::variant<std::string, std::int64_t, double, bool>;

/// Named values, as an event's parameters or a set of properties.
using ValueMap = std::map<std::string, Value>;

/// The value as JSON, keeping its kind: an integer stays an integer.
nlohmann::json toJSON(const Value& value);

/// The map as a JSON object of the same keys and values.
nlohmann::json toJSON(const ValueMap& values);

} // namespace net
