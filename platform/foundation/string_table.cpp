/*
 * Turns the text of a .strings table into a sorted map with a hand-written parser, then answers
 * lookups from that map. Loading reads the bytes of a file, passes them to parsing and puts the
 * file name in front of any parse error. The parser's helpers share one position in the text, so
 * each starts where the previous one stopped, and they must run in statement order. The first
 * malformed statement throws, so a caller gets a complete table or none.
 */
#include "platform/foundation/string_table.h"

#include "platform/foundation/internal/unicode.h"

#include <fstream>
#include <sstream>

namespace foundation {

namespace {

class Parser {
public:
    // The view is not copied, so the text must outlive the parser. A UTF-8 byte-order mark is
    // stepped over, as it would otherwise be met where the first key should start.
    explicit Parser(std::string_view text) : s_(text) {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF")
            i_ = 3;
        else if (s_.substr(0, 2) == "\xFF\xFE" || s_.substr(0, 2) == "\xFE\xFF")
            throw StringTableError("string table is UTF-16; it must be UTF-8");
    }

    std::map<std::string, std::string, std::less<>> parse() {
        std::map<std::string, std::string, std::less<>> entries;
        for (;;) {
            skipSpaceAndComments();
            if (i_ >= s_.size())
                break;
            std::string key = readString("a key");
            skipSpaceAndComments();
            if (peek() == ';') {
                ++i_;
                entries.insert_or_assign(key, key);
                continue;
            }
            expect('=', "\"=\" after the key");
            skipSpaceAndComments();
            std::string value = readString("a value");
            skipSpaceAndComments();
            expect(';', "\";\" after the value");
            entries.insert_or_assign(std::move(key), std::move(value));
        }
        return entries;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        std::size_t line = 1;
        for (std::size_t k = 0; k < i_ && k < s_.size(); ++k)
            if (s_[k] == '\n')
                ++line;
        throw StringTableError("string table line " + std::to_string(line) + ": " + what);
    }

    // Gives NUL at the end of the text. No caller tests for NUL, so running out of input takes the
    // same error path as a wrong character.
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

    void expect(char c, const char* what) {
        if (peek() != c)
            fail(std::string("expected ") + what);
        ++i_;
    }

    void skipSpaceAndComments() {
        for (;;) {
            while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' ||
                                      s_[i_] == '\r' || s_[i_] == '\f' || s_[i_] == '\v'))
                ++i_;
            if (s_.substr(i_, 2) == "/*") {
                const auto end = s_.find("*/", i_ + 2);
                if (end == std::string_view::npos)
                    fail("unterminated comment");
                i_ = end + 2;
            } else if (s_.substr(i_, 2) == "//") {
                const auto end = s_.find('\n', i_);
                i_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else {
                return;
            }
        }
    }

    // The slash belongs to bare words, so `a//b` is one key; "//" starts a comment only where no
    // word has begun.
    static bool isBareCharacter(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '-' || c == '$' || c == ':' || c == '/';
    }

    unsigned hexDigits(std::size_t count) {
        unsigned value = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const char c = peek();
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                fail("expected four hexadecimal digits after \\u");
            // For 00E9 the value goes 0, 0, 14, then 14 * 16 + 9 = 233.
            value = value * 16 + static_cast<unsigned>(digit);
            ++i_;
        }
        return value;
    }

    std::string readString(const char* what) {
        if (peek() != '"') {
            const std::size_t start = i_;
            while (i_ < s_.size() && isBareCharacter(s_[i_]))
                ++i_;
            if (i_ == start)
                fail(std::string("expected ") + what);
            return std::string(s_.substr(start, i_ - start));
        }
        ++i_;
        std::string out;
        for (;;) {
            if (i_ >= s_.size())
                fail("unterminated string");
            const char c = s_[i_++];
            if (c == '"')
                break;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size())
                fail("unterminated string");
            const char e = s_[i_++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            // Only the single digit is taken: `\012` gives NUL followed by "12", not an octal
            // character.
            case '0':
                out += '\0';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case 'u':
            case 'U': {
                char32_t unit = hexDigits(4);
                if (unit >= 0xD800 && unit <= 0xDBFF &&
                    (s_.substr(i_, 2) == "\\u" || s_.substr(i_, 2) == "\\U")) {
                    // A high surrogate needs the low one from the next escape: D83D and DE00 give
                    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the second unit is not a low
                    // surrogate, the position goes back so that it is read again as an escape of
                    // its own, and the lone first unit becomes U+FFFD below.
                    const std::size_t save = i_;
                    i_ += 2;
                    const char32_t low = hexDigits(4);
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    else
                        i_ = save;
                }
                if (unit >= 0xD800 && unit <= 0xDFFF)
                    unit = detail::kReplacementCharacter;
                detail::appendUtf8(out, unit);
                break;
            }
            default:
                out += e;
                break; // \" \\ \' and any other character stand for themselves
            }
        }
        // Unescaped bytes were copied unchecked, so the whole string is checked once here. Bare
        // words skip this, being ASCII only.
        if (!detail::isValidUtf8(out))
            fail("text is not valid UTF-8");
        return out;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

} // namespace

StringTable StringTable::parse(std::string_view text) {
    StringTable table;
    table.entries_ = Parser(text).parse();
    return table;
}

StringTable StringTable::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw StringTableError("cannot read string table " + file.string());
    std::ostringstream contents;
    // An empty file sets the fail state of `contents` without throwing; its text is then empty and
    // parses to an empty table.
    contents << in.rdbuf();
    try {
        return parse(contents.str());
    } catch (const StringTableError& error) {
        throw StringTableError(file.filename().string() + ": " + error.what());
    }
}

std::optional<std::string> StringTable::lookup(std::string_view key) const {
    // The map's transparent `std::less<>` lets the view be compared directly, without building a
    // string for the key.
    if (auto it = entries_.find(key); it != entries_.end())
        return it->second;
    return std::nullopt;
}

std::string StringTable::localizedString(std::string_view key) const {
    if (auto it = entries_.find(key); it != entries_.end())
        return it->second;
    return std::string(key);
}

} // namespace foundation
