// The XML form, read by libplist behind our own checks.
//
// libplist 2.2 is lenient where we are strict: "12a" reads as 12, an integer past 64 bits
// saturates, "abc" as a real is 0, a malformed date is some other date, bad base64 is empty data,
// a key without a value is dropped, text after the root and invalid UTF-8 pass; and it keeps
// dates as 32-bit whole seconds. So the document is read and checked here first (entities, CDATA,
// comments, the prolog), and libplist builds the tree from a plain rendering of it. The DOCTYPE
// is never handed on: no entity is ever defined by the document, let alone fetched.
#include "platform/foundation/base64.h"
#include "platform/foundation/internal/property_list.h"
#include "platform/foundation/internal/unicode.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace foundation::detail {

namespace {

std::int64_t parseIntegerText(std::string_view text) {
    text = trimmedAscii(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        failPropertyList("invalid <integer> \"" + std::string(text.substr(0, 40)) + "\"");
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
        failPropertyList("invalid <real> \"" + std::string(text.substr(0, 40)) + "\"");
    return value;
}

// Just enough XML for property lists (prolog, comments, DOCTYPE, CDATA, entities), checked by
// our rules; what passes is handed on as a plain document.
class XmlChecker {
public:
    explicit XmlChecker(std::string_view text) : text_(text) {}

    /// Checks the document; afterwards `document()` is what libplist may read and `dates()` the
    /// values its date placeholders stand for.
    void check() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            position_ = 3;
        skipMisc();
        Tag tag = readStartTag();
        out_ = "<plist version=\"1.0\">";
        if (tag.name == "plist") {
            if (tag.empty)
                failPropertyList("empty <plist>");
            skipMisc();
            if (lookingAt("</"))
                failPropertyList("empty <plist>");
            checkValue(readStartTag(), 1);
            skipMisc();
            expectEndTag("plist");
        } else {
            checkValue(tag, 1);
        }
        skipMisc();
        if (position_ != text_.size())
            failPropertyList("unexpected content after the property list");
        out_ += "</plist>";
    }

    const std::string& document() const { return out_; }
    const std::vector<Date>& dates() const { return dates_; }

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
            failPropertyList(std::string("unterminated ") + what);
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
                        failPropertyList("unterminated DOCTYPE");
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
            failPropertyList("expected an element");
        ++position_;
        Tag tag;
        while (position_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[position_])) ||
                text_[position_] == '_' || text_[position_] == '-'))
            tag.name += text_[position_++];
        if (tag.name.empty())
            failPropertyList("malformed element");
        // Attributes are skipped; quoted values may hold '>'.
        char quote = 0;
        for (;;) {
            if (position_ >= text_.size())
                failPropertyList("unterminated <" + tag.name + ">");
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
            failPropertyList("expected </" + std::string(name) + ">");
        position_ += expected.size();
        skipWhitespace();
        if (position_ >= text_.size() || text_[position_] != '>')
            failPropertyList("malformed </" + std::string(name) + ">");
        ++position_;
    }

    void appendEntity(std::string& out) {
        const auto end = text_.find(';', position_);
        if (end == std::string_view::npos || end - position_ > 12)
            failPropertyList("malformed entity");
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
                failPropertyList("invalid character reference");
            appendUtf8(out, code);
        } else {
            failPropertyList("unknown entity &" + std::string(entity) + ";");
        }
    }

    // Character data up to the end tag `name`; child elements are an error.
    std::string readText(const Tag& tag) {
        std::string out;
        if (tag.empty)
            return out;
        for (;;) {
            if (position_ >= text_.size())
                failPropertyList("unterminated <" + tag.name + ">");
            const char c = text_[position_];
            if (c == '<') {
                if (lookingAt("<![CDATA[")) {
                    position_ += 9;
                    const auto close = text_.find("]]>", position_);
                    if (close == std::string_view::npos)
                        failPropertyList("unterminated CDATA");
                    out.append(text_.substr(position_, close - position_));
                    position_ = close + 3;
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
        if (!isValidUtf8(out))
            failPropertyList("text is not valid UTF-8");
        // libplist keeps text as C strings.
        if (out.find('\0') != std::string::npos)
            failPropertyList("text holds a NUL character");
        return out;
    }

    // Text as libplist is to read it back: only the three escapes it must undo.
    static std::string escaped(std::string_view text) {
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else
                out += c;
        }
        return out;
    }

    void appendElement(std::string_view name, std::string_view content) {
        out_ += '<';
        out_ += name;
        out_ += '>';
        out_ += content;
        out_ += "</";
        out_ += name;
        out_ += '>';
    }

    void checkValue(const Tag& tag, int depth) {
        if (depth > PropertyListSerialization::kMaximumDepth)
            failPropertyList("nesting too deep");
        const std::string& name = tag.name;
        if (name == "dict") {
            out_ += "<dict>";
            if (!tag.empty) {
                for (;;) {
                    skipMisc();
                    if (lookingAt("</")) {
                        expectEndTag("dict");
                        break;
                    }
                    const Tag keyTag = readStartTag();
                    if (keyTag.name != "key")
                        failPropertyList("expected <key> in <dict>");
                    appendElement("key", escaped(readText(keyTag)));
                    skipMisc();
                    if (lookingAt("</"))
                        failPropertyList("<key> without a value");
                    checkValue(readStartTag(), depth + 1);
                }
            }
            out_ += "</dict>";
            return;
        }
        if (name == "array") {
            out_ += "<array>";
            if (!tag.empty) {
                for (;;) {
                    skipMisc();
                    if (lookingAt("</")) {
                        expectEndTag("array");
                        break;
                    }
                    checkValue(readStartTag(), depth + 1);
                }
            }
            out_ += "</array>";
            return;
        }
        if (name == "true" || name == "false") {
            if (!tag.empty) {
                skipWhitespace();
                expectEndTag(name);
            }
            out_ += name == "true" ? "<true/>" : "<false/>";
            return;
        }
        if (name == "string") {
            appendElement("string", escaped(readText(tag)));
            return;
        }
        // libplist reads numbers, dates and data leniently (text after a number, a malformed
        // date or base64 is silently something), so their text is checked here and handed on in
        // one plain form: an integer in decimal, a real with all 17 digits, a date as the
        // placeholder of its exact value, data as strict base64.
        if (name == "integer") {
            appendElement("integer", std::to_string(parseIntegerText(readText(tag))));
            return;
        }
        if (name == "real") {
            const double value = parseRealText(readText(tag));
            if (std::isfinite(value)) {
                char buffer[40];
                std::snprintf(buffer, sizeof buffer, "%.17g", value);
                appendElement("real", buffer);
            } else {
                appendElement("real", realText(value));
            }
            return;
        }
        if (name == "date") {
            const std::string text = readText(tag);
            const auto date = parseIsoDate(trimmedAscii(text));
            if (!date)
                failPropertyList("invalid <date> \"" + text.substr(0, 40) + "\"");
            if (dates_.size() >= kMaximumDatePlaceholders)
                failPropertyList("too many dates in XML property list");
            appendElement("date",
                          isoDate(Date::sinceReferenceDate(static_cast<double>(dates_.size()))));
            dates_.push_back(*date);
            return;
        }
        if (name == "data") {
            auto bytes = base64Decoded(readText(tag), Base64Whitespace::ignored);
            if (!bytes)
                failPropertyList("invalid base64 in <data>");
            appendElement("data", base64Encoded(*bytes));
            return;
        }
        failPropertyList("unknown element <" + name + ">");
    }

    std::string_view text_;
    std::size_t position_ = 0;
    std::string out_;
    std::vector<Date> dates_;
};

} // namespace

PropertyListValue readXmlPropertyList(std::string_view text) {
    XmlChecker checker(text);
    checker.check();
    const PlistTree tree = plistFromXml(checker.document());
    if (!tree.get())
        failPropertyList("XML property list refused by the reader");
    return fromPlistTree(tree, checker.dates());
}

} // namespace foundation::detail
