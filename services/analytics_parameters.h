// The values an analytics event or user property carries.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <variant>

namespace vx {

/// One parameter value. Integers stay integers and Booleans stay Booleans on the way out.
using AnalyticsValue = std::variant<std::string, std::int64_t, double, bool>;

/// Event parameters by key; keys and values are passed on exactly as given.
using AnalyticsParameters = std::map<std::string, AnalyticsValue>;

/// What a parameter that carries an error holds: the first 100 user-perceived characters of the
/// error's description ("Unknown error" for an exception that is no std::exception).
std::string errorParameterValue(const std::exception_ptr& error);

} // namespace vx
