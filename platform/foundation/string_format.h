// Filling localised format strings ("%@", "%d", "%1$@", ...) with arguments, by our own parser:
// a format from the string table or from a user is never handed to printf.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace foundation {

/// One argument of a format: a string, an integer or a floating-point number.
class FormatArgument {
public:
    /// Implicit, so that arguments can be listed as they are.
    FormatArgument(std::string value) : value_(std::move(value)) {}
    FormatArgument(std::string_view value) : value_(std::string(value)) {}
    FormatArgument(const char* value) : value_(std::string(value)) {}
    template <typename I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    FormatArgument(I value) : value_(static_cast<std::int64_t>(value)) {}
    FormatArgument(double value) : value_(value) {}
    FormatArgument(float value) : value_(static_cast<double>(value)) {}

    /// The held value.
    const std::variant<std::string, std::int64_t, double>& value() const { return value_; }

private:
    std::variant<std::string, std::int64_t, double> value_;
};

/// `templ` with its conversions replaced by the arguments. Supported: "%%"; "%@" and "%s" (any
/// argument as text); "%d", "%i", "%u" with the length modifiers "h", "l", "ll", "q", "z";
/// "%x", "%X"; "%f", "%e", "%g" with a precision such as "%.1f"; a width with the flags "-"
/// and "0"; positions such as "%2$@". Arguments are used in order unless a position is given.
/// A string given to a numeric conversion is inserted as written. A conversion without an
/// argument, or one that is not understood, stays in the result as written. Argument texts are
/// never scanned again, so a "%@" inside an argument stays as it is.
std::string formatString(std::string_view templ, std::span<const FormatArgument> arguments);

/// `formatString(templ, {arguments...})`.
template <typename... Arguments>
std::string format(std::string_view templ, const Arguments&... arguments) {
    const std::array<FormatArgument, sizeof...(Arguments)> list{FormatArgument(arguments)...};
    return formatString(templ, list);
}

} // namespace foundation
