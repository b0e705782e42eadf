#include "platform/foundation/property_list.h"

#include "platform/foundation/base64.h"

#include "platform/foundation/unicode_internal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>

namespace foundation {

namespace {

using Array = PropertyListValue::Array;
using Dictionary = PropertyListValue::Dictionary;

[[noreturn]] void fail(const std::string& message) {
    throw PropertyListError(message);
}

// ---------------------------------------------------------------------------------------------
// Calendar arithmetic for XML dates (proleptic Gregorian, UTC), after H. Hinnant's algorithms.

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Years 1 to 9999: the range the four-digit ISO 8601 form can carry.
constexpr double kEarliestXmlDate = -63113904000.0; // 0001-01-01T00:00:00Z
constexpr double kLatestXmlDate = 252423993599.0;   // 9999-12-31T23:59:59Z

bool isWritableXmlDate(const Date& date) {
    const double s = date.timeIntervalSince1970();
    return std::isfinite(s) && s >= kEarliestXmlDate && s <= kLatestXmlDate;
}

std::string isoDate(const Date& date) {
    const auto total = static_cast<std::int64_t>(std::floor(date.timeIntervalSince1970()));
    std::int64_t days = total / 86400;
    std::int64_t rest = total % 86400;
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
    if (at + 1 != text.size() || text[at] != 'Z')
        return std::nullopt;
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
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string_view trimmedAscii(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::int64_t parseIntegerText(std::string_view text) {
    text = trimmedAscii(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        fail("invalid <integer> \"" + std::string(text.substr(0, 40)) + "\"");
    return value;
}

double parseRealText(std::string_view text) {
    text = trimmedAscii(text);
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity")
        return std::numeric_limits<double>::infinity();
    if (lower == "-inf" || lower == "-infinity")
        return -std::numeric_limits<double>::infinity();
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        fail("invalid <real> \"" + std::string(text.substr(0, 40)) + "\"");
    return value;
}

// ---------------------------------------------------------------------------------------------
// Validity.

bool isXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isValidText(std::string_view text, PropertyListFormat format) {
    std::size_t i = 0;
    char32_t c;
    while (i < text.size()) {
        if (!detail::decodeUtf8(text, i, c))
            return false;
        if (format == PropertyListFormat::xml && !isXmlCharacter(c))
            return false;
    }
    return true;
}

bool isValidValue(const PropertyListValue& value, PropertyListFormat format, int depth) {
    if (depth > PropertyListSerialization::kMaximumDepth)
        return false;
    switch (value.type()) {
    case PropertyListValue::Type::string:
        return isValidText(*value.asString(), format);
    case PropertyListValue::Type::date:
        return format == PropertyListFormat::binary || isWritableXmlDate(*value.asDate());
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

// ---------------------------------------------------------------------------------------------
// XML writer.

void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
}

void writeXmlValue(std::string& out, const PropertyListValue& value, int indent) {
    const auto pad = [&](int level) { out.append(static_cast<std::size_t>(level), '\t'); };
    pad(indent);
    switch (value.type()) {
    case PropertyListValue::Type::boolean:
        out += *value.asBoolean() ? "<true/>\n" : "<false/>\n";
        break;
    case PropertyListValue::Type::integer:
        out += "<integer>" + std::to_string(*value.asInteger()) + "</integer>\n";
        break;
    case PropertyListValue::Type::real:
        out += "<real>" + realText(*value.asReal()) + "</real>\n";
        break;
    case PropertyListValue::Type::string:
        out += "<string>";
        appendEscaped(out, *value.asString());
        out += "</string>\n";
        break;
    case PropertyListValue::Type::date:
        out += "<date>" + isoDate(*value.asDate()) + "</date>\n";
        break;
    case PropertyListValue::Type::data:
        out += "<data>" + base64Encoded(*value.asData()) + "</data>\n";
        break;
    case PropertyListValue::Type::array: {
        const auto& array = *value.asArray();
        if (array.empty()) {
            out += "<array/>\n";
            break;
        }
        out += "<array>\n";
        for (const auto& element : array)
            writeXmlValue(out, element, indent + 1);
        pad(indent);
        out += "</array>\n";
        break;
    }
    case PropertyListValue::Type::dictionary: {
        const auto& dictionary = *value.asDictionary();
        if (dictionary.empty()) {
            out += "<dict/>\n";
            break;
        }
        out += "<dict>\n";
        for (const auto& [key, element] : dictionary) {
            pad(indent + 1);
            out += "<key>";
            appendEscaped(out, key);
            out += "</key>\n";
            writeXmlValue(out, element, indent + 1);
        }
        pad(indent);
        out += "</dict>\n";
        break;
    }
    }
}

Data writeXml(const PropertyListValue& value) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";
    writeXmlValue(out, value, 0);
    out += "</plist>\n";
    return Data(out.begin(), out.end());
}

// ---------------------------------------------------------------------------------------------
// XML reader: just enough XML for property lists (prolog, comments, DOCTYPE, CDATA, entities).

class XmlReader {
public:
    explicit XmlReader(std::string_view text) : text_(text) {}

    PropertyListValue readDocument() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            position_ = 3;
        skipMisc();
        Tag tag = readStartTag();
        PropertyListValue result;
        if (tag.name == "plist") {
            if (tag.empty)
                fail("empty <plist>");
            skipMisc();
            if (lookingAt("</"))
                fail("empty <plist>");
            result = readValue(readStartTag(), 1);
            skipMisc();
            expectEndTag("plist");
        } else {
            result = readValue(tag, 1);
        }
        skipMisc();
        if (position_ != text_.size())
            fail("unexpected content after the property list");
        return result;
    }

private:
    struct Tag {
        std::string name;
        bool empty = false;
    };

    bool lookingAt(std::string_view s) const { return text_.substr(position_, s.size()) == s; }

    void skipWhitespace() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                            text_[position_] == '\n' || text_[position_] == '\r'))
            ++position_;
    }

    void skipPast(std::string_view terminator, const char* what) {
        const auto end = text_.find(terminator, position_);
        if (end == std::string_view::npos)
            fail(std::string("unterminated ") + what);
        position_ = end + terminator.size();
    }

    // Whitespace, comments, processing instructions and the DOCTYPE declaration.
    void skipMisc() {
        for (;;) {
            skipWhitespace();
            if (lookingAt("<!--")) {
                skipPast("-->", "comment");
            } else if (lookingAt("<?")) {
                skipPast("?>", "processing instruction");
            } else if (lookingAt("<!DOCTYPE")) {
                position_ += 9;
                int brackets = 0;
                for (;;) {
                    if (position_ >= text_.size())
                        fail("unterminated DOCTYPE");
                    const char c = text_[position_++];
                    if (c == '[')
                        ++brackets;
                    else if (c == ']')
                        --brackets;
                    else if (c == '>' && brackets <= 0)
                        break;
                }
            } else {
                return;
            }
        }
    }

    Tag readStartTag() {
        if (position_ >= text_.size() || text_[position_] != '<')
            fail("expected an element");
        ++position_;
        Tag tag;
        while (position_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[position_])) ||
                text_[position_] == '_' || text_[position_] == '-'))
            tag.name += text_[position_++];
        if (tag.name.empty())
            fail("malformed element");
        // Attributes are skipped; quoted values may hold '>'.
        char quote = 0;
        for (;;) {
            if (position_ >= text_.size())
                fail("unterminated <" + tag.name + ">");
            const char c = text_[position_++];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                tag.empty = position_ >= 2 && text_[position_ - 2] == '/';
                return tag;
            }
        }
    }

    void expectEndTag(std::string_view name) {
        const std::string expected = "</" + std::string(name);
        if (!lookingAt(expected))
            fail("expected </" + std::string(name) + ">");
        position_ += expected.size();
        skipWhitespace();
        if (position_ >= text_.size() || text_[position_] != '>')
            fail("malformed </" + std::string(name) + ">");
        ++position_;
    }

    void appendEntity(std::string& out) {
        const auto end = text_.find(';', position_);
        if (end == std::string_view::npos || end - position_ > 12)
            fail("malformed entity");
        const std::string_view entity = text_.substr(position_ + 1, end - position_ - 1);
        position_ = end + 1;
        if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "amp")
            out += '&';
        else if (entity == "quot")
            out += '"';
        else if (entity == "apos")
            out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            std::uint32_t code = 0;
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const std::string_view digits = entity.substr(hex ? 2 : 1);
            const auto result =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            if (digits.empty() || result.ec != std::errc() ||
                result.ptr != digits.data() + digits.size() || !isXmlCharacter(code))
                fail("invalid character reference");
            detail::appendUtf8(out, code);
        } else {
            fail("unknown entity &" + std::string(entity) + ";");
        }
    }

    // Character data up to the end tag `name`; child elements are an error.
    std::string readText(const Tag& tag) {
        std::string out;
        if (tag.empty)
            return out;
        for (;;) {
            if (position_ >= text_.size())
                fail("unterminated <" + tag.name + ">");
            const char c = text_[position_];
            if (c == '<') {
                if (lookingAt("<![CDATA[")) {
                    position_ += 9;
                    const auto end = text_.find("]]>", position_);
                    if (end == std::string_view::npos)
                        fail("unterminated CDATA");
                    out.append(text_.substr(position_, end - position_));
                    position_ = end + 3;
                } else if (lookingAt("<!--")) {
                    skipPast("-->", "comment");
                } else {
                    expectEndTag(tag.name);
                    break;
                }
            } else if (c == '&') {
                appendEntity(out);
            } else {
                out += c;
                ++position_;
            }
        }
        if (!detail::isValidUtf8(out))
            fail("text is not valid UTF-8");
        return out;
    }

    PropertyListValue readValue(const Tag& tag, int depth) {
        if (depth > PropertyListSerialization::kMaximumDepth)
            fail("nesting too deep");
        const std::string& name = tag.name;
        if (name == "dict") {
            Dictionary dictionary;
            if (tag.empty)
                return dictionary;
            for (;;) {
                skipMisc();
                if (lookingAt("</")) {
                    expectEndTag("dict");
                    return dictionary;
                }
                const Tag keyTag = readStartTag();
                if (keyTag.name != "key")
                    fail("expected <key> in <dict>");
                std::string key = readText(keyTag);
                skipMisc();
                if (lookingAt("</"))
                    fail("<key> without a value");
                dictionary.insert_or_assign(std::move(key), readValue(readStartTag(), depth + 1));
            }
        }
        if (name == "array") {
            Array array;
            if (tag.empty)
                return array;
            for (;;) {
                skipMisc();
                if (lookingAt("</")) {
                    expectEndTag("array");
                    return array;
                }
                array.push_back(readValue(readStartTag(), depth + 1));
            }
        }
        if (name == "true" || name == "false") {
            if (!tag.empty) {
                skipWhitespace();
                expectEndTag(name);
            }
            return name == "true";
        }
        if (name == "string")
            return readText(tag);
        if (name == "integer")
            return parseIntegerText(readText(tag));
        if (name == "real")
            return parseRealText(readText(tag));
        if (name == "date") {
            const std::string text = readText(tag);
            const auto date = parseIsoDate(trimmedAscii(text));
            if (!date)
                fail("invalid <date> \"" + text.substr(0, 40) + "\"");
            return *date;
        }
        if (name == "data") {
            auto bytes = base64Decoded(readText(tag), Base64Whitespace::ignored);
            if (!bytes)
                fail("invalid base64 in <data>");
            return std::move(*bytes);
        }
        fail("unknown element <" + name + ">");
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Binary writer ("bplist00").

class BinaryWriter {
public:
    Data write(const PropertyListValue& root) {
        add(root, 0);
        const std::uint64_t count = objects_.size();
        refSize_ = bytesFor(count - 1);

        out_ = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const auto& object : objects_) {
            offsets.push_back(out_.size());
            writeObject(object);
        }
        const std::uint64_t tableOffset = out_.size();
        const int offsetSize = bytesFor(tableOffset);
        for (auto offset : offsets)
            appendBigEndian(offset, offsetSize);

        std::array<std::uint8_t, 32> trailer{};
        trailer[6] = static_cast<std::uint8_t>(offsetSize);
        trailer[7] = static_cast<std::uint8_t>(refSize_);
        const auto put = [&](std::size_t at, std::uint64_t v) {
            for (int k = 7; k >= 0; --k, v >>= 8)
                trailer[at + static_cast<std::size_t>(k)] = v & 0xFF;
        };
        put(8, count);
        put(16, 0);
        put(24, tableOffset);
        out_.insert(out_.end(), trailer.begin(), trailer.end());
        return std::move(out_);
    }

private:
    struct Object {
        const PropertyListValue* value = nullptr; // nullptr: the string `key`
        const std::string* key = nullptr;
        std::vector<std::uint64_t> refs;
    };

    static int bytesFor(std::uint64_t v) {
        if (v <= 0xFF)
            return 1;
        if (v <= 0xFFFF)
            return 2;
        if (v <= 0xFFFFFFFFu)
            return 4;
        return 8;
    }

    // Equal strings are stored once, as the platform's writer does: dictionaries repeated in an
    // array then share their keys.
    std::uint64_t addString(const std::string& text, const PropertyListValue* value) {
        if (auto it = strings_.find(text); it != strings_.end())
            return it->second;
        const std::uint64_t index = objects_.size();
        objects_.push_back({value, value ? nullptr : &text, {}});
        strings_.emplace(text, index);
        return index;
    }

    std::uint64_t add(const PropertyListValue& value, int depth) {
        if (depth > PropertyListSerialization::kMaximumDepth)
            fail("nesting too deep");
        if (const auto* text = value.asString())
            return addString(*text, &value);
        const std::uint64_t index = objects_.size();
        objects_.push_back({&value, nullptr, {}});
        std::vector<std::uint64_t> refs;
        if (const auto* array = value.asArray()) {
            refs.reserve(array->size());
            for (const auto& element : *array)
                refs.push_back(add(element, depth + 1));
        } else if (const auto* dictionary = value.asDictionary()) {
            refs.reserve(dictionary->size() * 2);
            for (const auto& entry : *dictionary)
                refs.push_back(addString(entry.first, nullptr));
            for (const auto& entry : *dictionary)
                refs.push_back(add(entry.second, depth + 1));
        }
        objects_[index].refs = std::move(refs);
        return index;
    }

    void appendBigEndian(std::uint64_t v, int size) {
        for (int k = size - 1; k >= 0; --k)
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }

    void writeMarker(std::uint8_t kind, std::uint64_t count) {
        if (count < 15) {
            out_.push_back(static_cast<std::uint8_t>(kind | count));
        } else {
            out_.push_back(static_cast<std::uint8_t>(kind | 0x0F));
            writeInteger(static_cast<std::int64_t>(count));
        }
    }

    void writeInteger(std::int64_t v) {
        if (v < 0) {
            out_.push_back(0x13);
            appendBigEndian(static_cast<std::uint64_t>(v), 8);
            return;
        }
        const int size = bytesFor(static_cast<std::uint64_t>(v));
        out_.push_back(static_cast<std::uint8_t>(0x10 | (size == 1   ? 0
                                                         : size == 2 ? 1
                                                         : size == 4 ? 2
                                                                     : 3)));
        appendBigEndian(static_cast<std::uint64_t>(v), size);
    }

    void writeDouble(std::uint8_t marker, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        out_.push_back(marker);
        appendBigEndian(bits, 8);
    }

    void writeString(const std::string& text) {
        const bool ascii = std::all_of(text.begin(), text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            writeMarker(0x50, text.size());
            out_.insert(out_.end(), text.begin(), text.end());
            return;
        }
        std::u16string units;
        std::size_t i = 0;
        char32_t c;
        while (i < text.size()) {
            if (!detail::decodeUtf8(text, i, c))
                fail("string is not valid UTF-8");
            if (c >= 0x10000) {
                c -= 0x10000;
                units += static_cast<char16_t>(0xD800 + (c >> 10));
                units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            } else {
                units += static_cast<char16_t>(c);
            }
        }
        writeMarker(0x60, units.size());
        for (char16_t u : units)
            appendBigEndian(u, 2);
    }

    void writeObject(const Object& object) {
        if (!object.value)
            return writeString(*object.key);
        const PropertyListValue& value = *object.value;
        switch (value.type()) {
        case PropertyListValue::Type::boolean:
            out_.push_back(*value.asBoolean() ? 0x09 : 0x08);
            break;
        case PropertyListValue::Type::integer:
            writeInteger(*value.asInteger());
            break;
        case PropertyListValue::Type::real:
            writeDouble(0x23, *value.asReal());
            break;
        case PropertyListValue::Type::string:
            writeString(*value.asString());
            break;
        case PropertyListValue::Type::date:
            writeDouble(0x33, value.asDate()->timeIntervalSinceReferenceDate());
            break;
        case PropertyListValue::Type::data: {
            const Data& data = *value.asData();
            writeMarker(0x40, data.size());
            out_.insert(out_.end(), data.begin(), data.end());
            break;
        }
        case PropertyListValue::Type::array:
            writeMarker(0xA0, object.refs.size());
            for (auto ref : object.refs)
                appendBigEndian(ref, refSize_);
            break;
        case PropertyListValue::Type::dictionary:
            writeMarker(0xD0, object.refs.size() / 2);
            for (auto ref : object.refs)
                appendBigEndian(ref, refSize_);
            break;
        }
    }

    std::vector<Object> objects_;
    std::map<std::string, std::uint64_t> strings_;
    int refSize_ = 1;
    Data out_;
};

// ---------------------------------------------------------------------------------------------
// Binary reader. Every read is bounds-checked; objects on the current path are marked so that a
// reference cycle is an error, and a budget on expanded nodes and bytes stops a small file whose
// shared references fan out into an enormous tree.

class BinaryReader {
public:
    explicit BinaryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    PropertyListValue read() {
        constexpr std::size_t kHeader = 8, kTrailer = 32;
        if (bytes_.size() < kHeader + kTrailer + 1)
            fail("binary property list too short");
        if (std::memcmp(bytes_.data(), "bplist00", 8) != 0)
            fail("not a bplist00 property list");
        trailerStart_ = bytes_.size() - kTrailer;
        const std::uint8_t* trailer = bytes_.data() + trailerStart_;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        const std::uint64_t objectCount = bigEndian(trailer + 8, 8);
        const std::uint64_t topObject = bigEndian(trailer + 16, 8);
        tableOffset_ = bigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            fail("invalid sizes in binary property list trailer");
        if (objectCount == 0 || topObject >= objectCount)
            fail("invalid object count or top object");
        if (tableOffset_ < kHeader || tableOffset_ > trailerStart_ ||
            objectCount > (trailerStart_ - tableOffset_) / offsetSize_)
            fail("offset table outside the file");
        objectCount_ = objectCount;
        onPath_.assign(static_cast<std::size_t>(objectCount), false);
        // Without shared containers every expanded node but the root is one reference in the
        // file, so a file of n bytes expands to fewer than n nodes; twice that is generous.
        nodeBudget_ = 2 * static_cast<std::uint64_t>(bytes_.size()) + 1024;
        byteBudget_ = (std::uint64_t{64} << 20) + 4 * static_cast<std::uint64_t>(bytes_.size());
        return readObject(topObject, 1);
    }

private:
    static std::uint64_t bigEndian(const std::uint8_t* p, std::size_t size) {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < size; ++k)
            v = (v << 8) | p[k];
        return v;
    }

    // `count` items of `unit` bytes starting at `start` must lie before the offset table.
    void requireRange(std::uint64_t start, std::uint64_t count, std::uint64_t unit) const {
        if (start > tableOffset_ || count > (tableOffset_ - start) / unit)
            fail("object extends outside the object area");
    }

    std::uint64_t objectOffset(std::uint64_t index) const {
        const std::uint64_t offset =
            bigEndian(bytes_.data() + tableOffset_ + index * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= tableOffset_)
            fail("object offset outside the object area");
        return offset;
    }

    // The element count after a marker, which may follow as an integer object; advances `at`.
    std::uint64_t readCount(std::uint8_t info, std::uint64_t& at) const {
        if (info != 0x0F)
            return info;
        requireRange(at, 1, 1);
        const std::uint8_t marker = bytes_[at];
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            fail("invalid element count");
        const std::uint64_t size = std::uint64_t{1} << (marker & 0x0F);
        requireRange(at + 1, size, 1);
        const std::uint64_t count = bigEndian(bytes_.data() + at + 1, size);
        at += 1 + size;
        return count;
    }

    void spendNode() {
        if (nodeBudget_ == 0)
            fail("binary property list expands to too many objects");
        --nodeBudget_;
    }

    void spendBytes(std::uint64_t n) {
        if (n > byteBudget_)
            fail("binary property list expands to too much data");
        byteBudget_ -= n;
    }

    std::uint64_t readRef(std::uint64_t at) const {
        const std::uint64_t ref = bigEndian(bytes_.data() + at, refSize_);
        if (ref >= objectCount_)
            fail("object reference out of range");
        return ref;
    }

    PropertyListValue readObject(std::uint64_t index, int depth) {
        if (depth > PropertyListSerialization::kMaximumDepth)
            fail("nesting too deep");
        if (onPath_[index])
            fail("reference cycle in binary property list");
        spendNode();
        onPath_[index] = true;
        PropertyListValue value = readObjectAt(objectOffset(index), depth);
        onPath_[index] = false;
        return value;
    }

    std::string readKey(std::uint64_t index, int depth) {
        PropertyListValue key = readObject(index, depth);
        if (const auto* text = key.asString())
            return *text;
        fail("dictionary key is not a string");
    }

    PropertyListValue readObjectAt(std::uint64_t offset, int depth) {
        const std::uint8_t marker = bytes_[offset];
        const std::uint8_t kind = marker >> 4;
        const std::uint8_t info = marker & 0x0F;
        std::uint64_t at = offset + 1;
        switch (kind) {
        case 0x0:
            if (marker == 0x08)
                return false;
            if (marker == 0x09)
                return true;
            fail("unsupported null or fill object");
        case 0x1: {
            if (info > 4)
                fail("invalid integer size");
            const std::uint64_t size = std::uint64_t{1} << info;
            requireRange(at, size, 1);
            const std::uint8_t* p = bytes_.data() + at;
            if (size == 16) {
                // Written for values past the signed 64-bit range; accept only those that fit.
                const std::uint64_t high = bigEndian(p, 8), low = bigEndian(p + 8, 8);
                const bool fits =
                    (high == 0 && low <= static_cast<std::uint64_t>(INT64_MAX)) ||
                    (high == ~std::uint64_t{0} && low > static_cast<std::uint64_t>(INT64_MAX));
                if (!fits)
                    fail("integer out of range");
                return static_cast<std::int64_t>(low);
            }
            return static_cast<std::int64_t>(bigEndian(p, size));
        }
        case 0x2: {
            if (info == 2) {
                requireRange(at, 4, 1);
                const auto bits = static_cast<std::uint32_t>(bigEndian(bytes_.data() + at, 4));
                float f;
                std::memcpy(&f, &bits, 4);
                return static_cast<double>(f);
            }
            if (info == 3) {
                requireRange(at, 8, 1);
                const std::uint64_t bits = bigEndian(bytes_.data() + at, 8);
                double d;
                std::memcpy(&d, &bits, 8);
                return d;
            }
            fail("invalid real size");
        }
        case 0x3: {
            if (marker != 0x33)
                fail("invalid date object");
            requireRange(at, 8, 1);
            const std::uint64_t bits = bigEndian(bytes_.data() + at, 8);
            double d;
            std::memcpy(&d, &bits, 8);
            return Date::sinceReferenceDate(d);
        }
        case 0x4: {
            const std::uint64_t count = readCount(info, at);
            requireRange(at, count, 1);
            spendBytes(count);
            return Data(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes_.begin() + static_cast<std::ptrdiff_t>(at + count));
        }
        case 0x5: {
            const std::uint64_t count = readCount(info, at);
            requireRange(at, count, 1);
            spendBytes(count);
            std::string text(reinterpret_cast<const char*>(bytes_.data() + at), count);
            if (!std::all_of(text.begin(), text.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                fail("ASCII string holds a non-ASCII byte");
            return text;
        }
        case 0x6: {
            const std::uint64_t count = readCount(info, at);
            requireRange(at, count, 2);
            spendBytes(count * 3);
            std::string text;
            text.reserve(count);
            for (std::uint64_t k = 0; k < count; ++k) {
                char32_t unit = static_cast<char32_t>(bigEndian(bytes_.data() + at + 2 * k, 2));
                if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < count) {
                    const auto next =
                        static_cast<char32_t>(bigEndian(bytes_.data() + at + 2 * (k + 1), 2));
                    if (next >= 0xDC00 && next <= 0xDFFF) {
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                        ++k;
                    }
                }
                // A lone surrogate cannot be UTF-8; it becomes the replacement character.
                if (unit >= 0xD800 && unit <= 0xDFFF)
                    unit = detail::kReplacementCharacter;
                detail::appendUtf8(text, unit);
            }
            return text;
        }
        case 0xA:
        case 0xC: {
            const std::uint64_t count = readCount(info, at);
            requireRange(at, count, refSize_);
            // No reserve from the claimed count: nested arrays over shared references can each
            // claim 65,536 elements in a small file, and what is read is bounded by the budget.
            Array array;
            for (std::uint64_t k = 0; k < count; ++k)
                array.push_back(readObject(readRef(at + k * refSize_), depth + 1));
            return array;
        }
        case 0xD: {
            const std::uint64_t count = readCount(info, at);
            if (count > std::numeric_limits<std::uint64_t>::max() / 2)
                fail("invalid dictionary size");
            requireRange(at, count * 2, refSize_);
            Dictionary dictionary;
            for (std::uint64_t k = 0; k < count; ++k) {
                std::string key = readKey(readRef(at + k * refSize_), depth + 1);
                dictionary.insert_or_assign(
                    std::move(key), readObject(readRef(at + (count + k) * refSize_), depth + 1));
            }
            return dictionary;
        }
        default:
            fail("unsupported object type in binary property list");
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::uint64_t trailerStart_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t offsetSize_ = 1;
    std::uint64_t refSize_ = 1;
    std::vector<bool> onPath_;
    std::uint64_t nodeBudget_ = 0;
    std::uint64_t byteBudget_ = 0;
};

void print(std::ostream& out, const PropertyListValue& value) {
    switch (value.type()) {
    case PropertyListValue::Type::boolean:
        out << (*value.asBoolean() ? "true" : "false");
        break;
    case PropertyListValue::Type::integer:
        out << *value.asInteger();
        break;
    case PropertyListValue::Type::real:
        out << realText(*value.asReal());
        break;
    case PropertyListValue::Type::string:
        out << '"' << *value.asString() << '"';
        break;
    case PropertyListValue::Type::date:
        out << "date(" << realText(value.asDate()->timeIntervalSinceReferenceDate()) << ")";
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
    if (!isValid(value, format))
        fail(format == PropertyListFormat::xml
                 ? "value cannot be written as an XML property list"
                 : "value cannot be written as a binary property list");
    if (format == PropertyListFormat::xml)
        return writeXml(value);
    return BinaryWriter().write(value);
}

PropertyListValue PropertyListSerialization::propertyList(std::span<const std::uint8_t> bytes,
                                                          PropertyListFormat* format) {
    if (bytes.size() >= 6 && std::memcmp(bytes.data(), "bplist", 6) == 0) {
        PropertyListValue value = BinaryReader(bytes).read();
        if (format)
            *format = PropertyListFormat::binary;
        return value;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    PropertyListValue value = XmlReader(text).readDocument();
    if (format)
        *format = PropertyListFormat::xml;
    return value;
}

PropertyListValue PropertyListSerialization::propertyList(std::string_view text,
                                                          PropertyListFormat* format) {
    return propertyList(std::span<const std::uint8_t>(
                            reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        format);
}

bool PropertyListSerialization::isValid(const PropertyListValue& value, PropertyListFormat format) {
    return isValidValue(value, format, 1);
}

} // namespace foundation
