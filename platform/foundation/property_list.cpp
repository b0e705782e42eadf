/*
 * Turns property list values into bytes and back by choosing between the XML and binary back ends,
 * and supplies the date, number and character helpers that text forms need. Writing runs a
 * recursive validity check first and then hands the value to one writer; reading looks at the
 * leading bytes and hands the input to one reader. Dates pass through a pair of inverse calendar
 * functions that count days from 1970-01-01. Nothing here keeps state between calls.
 */
#include "platform/foundation/property_list.h"

#include "platform/foundation/internal/property_list.h"
#include "platform/foundation/internal/unicode.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace foundation {

namespace {

// ---------------------------------------------------------------------------------------------
// Calendar arithmetic for XML dates (proleptic Gregorian, UTC), after H. Hinnant's algorithms.

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end of its year and cannot shift
    // the months after it.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are biased by 399 to get the floor: year
    // -1 belongs to era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 here. The 153/5 slope reproduces the 31 and 30 day pattern: April is month
    // 1, and (153 + 2) / 5 = 31 days precede it.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01.
    // For 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil; the results come back through the reference parameters.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days seen so far before dividing by 365; otherwise the last days of long
    // runs of years would land in the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the previous March-based year, so they get their
    // calendar year back.
    y += m <= 2;
}

// Years 1 to 9999: the range the four-digit ISO 8601 form can carry, in seconds since the
// reference date.
constexpr double kEarliestXmlDate = -63113904000.0; // 0001-01-01T00:00:00Z
constexpr double kLatestXmlDate = 252423993599.0;   // 9999-12-31T23:59:59Z

} // namespace

namespace detail {

bool isWritableXmlDate(const Date& date) {
    const double s = date.timeIntervalSinceReferenceDate();
    // The upper bound is one second past the last whole one because isoDate drops fractions:
    // 9999-12-31T23:59:59.5Z still prints with a four-digit year.
    return std::isfinite(s) && s >= kEarliestXmlDate && s < kLatestXmlDate + 1;
}

// Expects a date that isWritableXmlDate accepts; the range is not checked again here, and the cast
// to an integer depends on it.
std::string isoDate(const Date& date) {
    // Floor rather than truncation keeps dates before 1970 in the right second: -0.5 becomes -1,
    // which is 1969-12-31T23:59:59Z.
    const auto total = static_cast<std::int64_t>(std::floor(date.timeIntervalSince1970()));
    std::int64_t days = total / 86400;
    std::int64_t rest = total % 86400;
    // The remainder of a negative total is negative. A total of -1 gives day 0 and rest -1,
    // corrected here to day -1 and second 86399.
    if (rest < 0)
        rest += 86400, --days;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buffer;
}

std::optional<Date> parseIsoDate(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss[.fraction]Z
    const auto number = [&](std::size_t at, std::size_t width, int& out) {
        if (at + width > text.size())
            return false;
        int value = 0;
        for (std::size_t k = at; k < at + width; ++k) {
            if (text[k] < '0' || text[k] > '9')
                return false;
            value = value * 10 + (text[k] - '0');
        }
        out = value;
        return true;
    };
    int y, mo, d, h, mi, s;
    // The length test comes first, so the fixed positions up to text[19] can be read without
    // further checks.
    if (text.size() < 20 || !number(0, 4, y) || text[4] != '-' || !number(5, 2, mo) ||
        text[7] != '-' || !number(8, 2, d) || text[10] != 'T' || !number(11, 2, h) ||
        text[13] != ':' || !number(14, 2, mi) || text[16] != ':' || !number(17, 2, s))
        return std::nullopt;
    std::size_t at = 19;
    double fraction = 0;
    if (text[at] == '.') {
        double scale = 0.1;
        ++at;
        const std::size_t digitsStart = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == digitsStart)
            return std::nullopt;
    }
    // The digit loop may stop at the end of the text; comparing the size first keeps text[at] in
    // range. It also refuses anything after the Z.
    if (at + 1 != text.size() || text[at] != 'Z')
        return std::nullopt;
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    const double seconds = static_cast<double>(days) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
    return Date::since1970(seconds + fraction);
}

// ---------------------------------------------------------------------------------------------
// Numbers as text.

std::string realText(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "+infinity" : "-infinity";
    char buffer[64];
    // Without a precision argument, to_chars gives the shortest text that reads back as the same
    // double. It writes no terminating NUL, hence the string built from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The result views the caller's characters, so it must not outlive them; text of blanks alone
// gives an empty view.
std::string_view trimmedAscii(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace detail

namespace {

// ---------------------------------------------------------------------------------------------
// Validity.

bool isValidText(std::string_view text, PropertyListFormat format) {
    std::size_t i = 0;
    char32_t c;
    while (i < text.size()) {
        // Decoding has to move i past the character, as nothing else in the loop advances it.
        if (!detail::decodeUtf8(text, i, c))
            return false;
        // libplist keeps strings and keys as C strings.
        if (c == 0)
            return false;
        if (format == PropertyListFormat::xml && !detail::isXmlCharacter(c))
            return false;
    }
    return true;
}

bool isValidValue(const PropertyListValue& value, PropertyListFormat format, int depth) {
    // Depth counts the value itself, scalars included: the root is 1, so an empty array may sit at
    // 512 but its elements would be at 513. Testing before the switch also bounds the recursion.
    if (depth > PropertyListSerialization::kMaximumDepth)
        return false;
    switch (value.type()) {
    case PropertyListValue::Type::string:
        return isValidText(*value.asString(), format);
    case PropertyListValue::Type::date:
        // The binary form stores the double itself, so the calendar range matters for XML alone.
        return format == PropertyListFormat::binary || detail::isWritableXmlDate(*value.asDate());
    case PropertyListValue::Type::array:
        for (const auto& element : *value.asArray())
            if (!isValidValue(element, format, depth + 1))
                return false;
        return true;
    case PropertyListValue::Type::dictionary:
        for (const auto& [key, element] : *value.asDictionary())
            if (!isValidText(key, format) || !isValidValue(element, format, depth + 1))
                return false;
        return true;
    default:
        return true;
    }
}

void print(std::ostream& out, const PropertyListValue& value) {
    // Each case dereferences the accessor matching the type just tested, so the pointer cannot be
    // null.
    switch (value.type()) {
    case PropertyListValue::Type::boolean:
        out << (*value.asBoolean() ? "true" : "false");
        break;
    case PropertyListValue::Type::integer:
        out << *value.asInteger();
        break;
    case PropertyListValue::Type::real:
        out << detail::realText(*value.asReal());
        break;
    case PropertyListValue::Type::string:
        // Quotes inside the text are not escaped; the output is for reading, not for parsing back.
        out << '"' << *value.asString() << '"';
        break;
    case PropertyListValue::Type::date:
        out << "date(" << detail::realText(value.asDate()->timeIntervalSinceReferenceDate()) << ")";
        break;
    case PropertyListValue::Type::data:
        out << "data(" << value.asData()->size() << " bytes)";
        break;
    case PropertyListValue::Type::array: {
        out << '[';
        bool first = true;
        for (const auto& element : *value.asArray()) {
            if (!first)
                out << ", ";
            first = false;
            print(out, element);
        }
        out << ']';
        break;
    }
    case PropertyListValue::Type::dictionary: {
        out << '{';
        bool first = true;
        // The dictionary is an ordered map, so equal values print their keys in the same order.
        for (const auto& [key, element] : *value.asDictionary()) {
            if (!first)
                out << ", ";
            first = false;
            out << '"' << key << "\": ";
            print(out, element);
        }
        out << '}';
        break;
    }
    }
}

} // namespace

std::ostream& operator<<(std::ostream& out, const PropertyListValue& value) {
    print(out, value);
    return out;
}

Data PropertyListSerialization::data(const PropertyListValue& value, PropertyListFormat format) {
    // Checked before either writer starts, so an unsuitable value fails as a whole and no partial
    // output is produced.
    if (!isValid(value, format))
        detail::failPropertyList(format == PropertyListFormat::xml
                                     ? "value cannot be written as an XML property list"
                                     : "value cannot be written as a binary property list");
    if (format == PropertyListFormat::xml)
        return detail::writeXmlPropertyList(value);
    return detail::writeBinaryPropertyList(value);
}

PropertyListValue PropertyListSerialization::propertyList(std::span<const std::uint8_t> bytes,
                                                          PropertyListFormat* format) {
    // The size test guards memcmp against short or empty input. The version digits are left out on
    // purpose of detection: "bplist" with other digits goes to the binary reader, which refuses
    // it, instead of being tried as XML.
    if (bytes.size() >= 6 && std::memcmp(bytes.data(), "bplist", 6) == 0) {
        PropertyListValue value = detail::readBinaryPropertyList(bytes);
        // Set after the reader has returned, so a failed parse leaves the caller's variable
        // unchanged.
        if (format)
            *format = PropertyListFormat::binary;
        return value;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    PropertyListValue value = detail::readXmlPropertyList(text);
    if (format)
        *format = PropertyListFormat::xml;
    return value;
}

PropertyListValue PropertyListSerialization::propertyList(std::string_view text,
                                                          PropertyListFormat* format) {
    // Views the same bytes without copying and detects the form again, so a binary list held in a
    // string is read too.
    return propertyList(std::span<const std::uint8_t>(
                            reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        format);
}

bool PropertyListSerialization::isValid(const PropertyListValue& value, PropertyListFormat format) {
    // Starts at 1 like the binary reader's check of its top object, so both count nesting against
    // the limit in the same way.
    return isValidValue(value, format, 1);
}

} // namespace foundation
