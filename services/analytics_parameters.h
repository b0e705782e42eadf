// The values an analytics event or user property carries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace vx {

/// One parameter value. Integers stay integers and Booleans stay Booleans on the way out.
using AnalyticsValue = std::variant<std::string, std::int64_t, double, bool>;

/// Event parameters by key; keys and values are passed on exactly as given.
using AnalyticsParameters = std::map<std::string, AnalyticsValue>;

} // namespace vx
