/*
 * Expands printf-style templates from typed arguments, without calling printf. formatString copies
 * literal text, parses each specifier, picks its argument by explicit position or running counter,
 * and has text, integerText or realText render it before padding to the width. The type held by
 * the argument decides how it is read: numbers are converted to suit the specifier, and strings
 * pass through as they are. A specifier that is unknown or has no argument is copied out as
 * written.
 */
#include "platform/foundation/string_format.h"

#include "platform/foundation/internal/numeric.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace foundation {

namespace {

// With no precision given, std::to_chars writes the fewest digits that read back as the same
// double: 0.1 gives "0.1". It ignores the locale.
std::string shortestReal(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string text(const FormatArgument& argument) {
    const auto& v = argument.value();
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    return shortestReal(std::get<double>(v));
}

// Length modifiers have no say here, as the value is always 64 bits wide; 'u' takes the same
// signed path as 'd'.
std::string integerText(const FormatArgument& argument, char conversion) {
    const auto& v = argument.value();
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    // A plain cast of a double outside the 64-bit range would be undefined, hence the helper.
    const std::int64_t value = std::holds_alternative<std::int64_t>(v)
                                   ? std::get<std::int64_t>(v)
                                   : internal::saturatingTruncate(std::get<double>(v));
    // Room for 16 hex digits or the 20 characters of the lowest int64, so the result needs no
    // error test.
    char buffer[32];
    std::to_chars_result result;
    if (conversion == 'x' || conversion == 'X') {
        // The unsigned cast gives two's complement digits: -1 becomes "ffffffffffffffff", where
        // the signed overload would write "-1".
        result =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(value), 16);
        if (conversion == 'X')
            for (char* p = buffer; p != result.ptr; ++p)
                if (*p >= 'a' && *p <= 'f')
                    *p = static_cast<char>(*p - 'a' + 'A');
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    return std::string(buffer, result.ptr);
}

std::string realText(const FormatArgument& argument, char conversion, int precision) {
    const auto& v = argument.value();
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    const double value = std::holds_alternative<double>(v)
                             ? std::get<double>(v)
                             : static_cast<double>(std::get<std::int64_t>(v));
    // Infinities and NaN take the fixed spellings, whatever the conversion and precision.
    if (!std::isfinite(value))
        return shortestReal(value);
    const std::chars_format style =
        conversion == 'e' || conversion == 'E'   ? std::chars_format::scientific
        : conversion == 'g' || conversion == 'G' ? std::chars_format::general
                                                 : std::chars_format::fixed;
    char buffer[400];
    // A negative precision means none was given and selects 6. The cap keeps the longest fixed
    // form within the buffer: sign, 309 digits, point and 60 decimals make 371 characters.
    const int digits = precision < 0 ? 6 : std::min(precision, 60);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, style, digits);
    if (result.ec != std::errc())
        return shortestReal(value);
    return std::string(buffer, result.ptr);
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a small decimal number; values past a sane bound are clamped.
int readNumber(std::string_view s, std::size_t& i) {
    // Without a digit at `i` this returns 0 and leaves `i` alone, so a caller that must tell "0"
    // from nothing compares `i`.
    int value = 0;
    while (i < s.size() && isAsciiDigit(s[i])) {
        // Clamping at each step prevents overflow, as the product never passes 100009, while the
        // remaining digits are still consumed.
        value = std::min(value * 10 + (s[i] - '0'), 10000);
        ++i;
    }
    return value;
}

} // namespace

std::string formatString(std::string_view templ, std::span<const FormatArgument> arguments) {
    std::string out;
    out.reserve(templ.size());
    std::size_t nextArgument = 0;
    std::size_t i = 0;
    while (i < templ.size()) {
        const std::size_t percent = templ.find('%', i);
        out.append(templ.substr(i, percent == std::string_view::npos ? std::string_view::npos
                                                                     : percent - i));
        if (percent == std::string_view::npos)
            break;
        std::size_t at = percent + 1;
        if (at < templ.size() && templ[at] == '%') {
            out += '%';
            i = at + 1;
            continue;
        }
        // %[position$][flags][width][.precision][length]conversion
        std::size_t position = 0;
        {
            // Leading digits may be a position or a width, and only a following '$' decides, so
            // they are read on a copy of the index. "%2$s" selects the second argument; for "%08d"
            // `at` stays put and the digits are read again as flag and width.
            std::size_t probe = at;
            const int number = readNumber(templ, probe);
            if (probe > at && probe < templ.size() && templ[probe] == '$' && number > 0) {
                position = static_cast<std::size_t>(number);
                at = probe + 1;
            }
        }
        bool leftAlign = false, zeroPad = false;
        // '+', space and '#' are only skipped, so that parsing reaches the conversion.
        while (at < templ.size() && (templ[at] == '-' || templ[at] == '0' || templ[at] == '+' ||
                                     templ[at] == ' ' || templ[at] == '#')) {
            if (templ[at] == '-')
                leftAlign = true;
            if (templ[at] == '0')
                zeroPad = true;
            ++at;
        }
        const int width = readNumber(templ, at);
        // -1 marks a missing precision; a lone '.' gives 0.
        int precision = -1;
        if (at < templ.size() && templ[at] == '.') {
            ++at;
            precision = readNumber(templ, at);
        }
        while (at < templ.size() &&
               (templ[at] == 'h' || templ[at] == 'l' || templ[at] == 'q' || templ[at] == 'z' ||
                templ[at] == 't' || templ[at] == 'j' || templ[at] == 'L'))
            ++at;
        // The specifier from '%' through its conversion character, kept for copying out unchanged.
        // The min covers a template that ends early, such as "%5".
        const std::string_view written =
            templ.substr(percent, std::min(at + 1, templ.size()) - percent);
        if (at >= templ.size()) {
            out.append(written);
            break;
        }
        const char conversion = templ[at];
        i = at + 1;
        const bool known = conversion == '@' || conversion == 's' || conversion == 'd' ||
                           conversion == 'i' || conversion == 'u' || conversion == 'x' ||
                           conversion == 'X' || conversion == 'f' || conversion == 'F' ||
                           conversion == 'e' || conversion == 'E' || conversion == 'g' ||
                           conversion == 'G';
        // A positional specifier leaves the counter alone: "%2$s %s" with a and b gives "b a".
        const std::size_t index = position > 0 ? position - 1 : nextArgument;
        // This comes before the counter moves, so an unknown specifier uses up no argument: "%k
        // %d" with 7 gives "%k 7".
        if (!known || index >= arguments.size()) {
            out.append(written);
            continue;
        }
        if (position == 0)
            ++nextArgument;
        const FormatArgument& argument = arguments[index];
        std::string piece;
        bool numeric = true;
        switch (conversion) {
        case '@':
        case 's':
            piece = text(argument);
            numeric = false;
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
            piece = integerText(argument, conversion);
            break;
        default:
            piece = realText(argument, conversion, precision);
            break;
        }
        // A string given to a numeric conversion is padded with spaces: "%05d" with "ab" gives
        // three spaces and "ab".
        if (std::holds_alternative<std::string>(argument.value()))
            numeric = false;
        const std::size_t length = piece.size();
        // Width counts bytes, not characters, and longer text is never cut.
        if (width > 0 && length < static_cast<std::size_t>(width)) {
            const std::size_t fill = static_cast<std::size_t>(width) - length;
            if (leftAlign) {
                piece.append(fill, ' ');
            } else if (zeroPad && numeric) {
                // Zeros go after the sign: "%06d" with -42 has a fill of 3 and gives "-00042".
                const std::size_t sign = (!piece.empty() && piece[0] == '-') ? 1 : 0;
                piece.insert(sign, fill, '0');
            } else {
                piece.insert(0, fill, ' ');
            }
        }
        out += piece;
    }
    return out;
}

} // namespace foundation
