#include "platform/foundation/url.h"

#include "platform/foundation/unicode_internal.h"

namespace foundation {

namespace {

bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Characters a URL may hold outside escapes: unreserved, general and sub-delimiters.
bool isUrlCharacter(char c) {
    if (isAlpha(c) || isDigit(c))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
        return true;
    default:
        return false;
    }
}

int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

} // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isUrlCharacter(text[i]))
            return std::nullopt;
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return std::nullopt;
    }
    URL url;
    url.text_ = std::string(text);
    std::string_view rest = text;

    // scheme ":"
    std::size_t k = 0;
    if (isAlpha(rest[0])) {
        while (k < rest.size() && (isAlpha(rest[k]) || isDigit(rest[k]) || rest[k] == '+' ||
                                   rest[k] == '-' || rest[k] == '.'))
            ++k;
        if (k < rest.size() && rest[k] == ':') {
            url.scheme_ = std::string(rest.substr(0, k));
            rest.remove_prefix(k + 1);
        }
    }

    // "#" fragment (only one "#" is allowed)
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (fragment.find_first_of("#[]") != std::string_view::npos)
            return std::nullopt;
        url.fragment_ = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    // "?" query
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (query.find_first_of("[]") != std::string_view::npos)
            return std::nullopt;
        url.query_ = std::string(query);
        rest = rest.substr(0, question);
    }
    // "//" authority
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            if (authority.substr(0, at).find_first_of("[]") != std::string_view::npos)
                return std::nullopt;
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::string_view port;
        if (!authority.empty() && authority[0] == '[') {
            const auto close = authority.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            host = authority.substr(0, close + 1);
            const std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':')
                    return std::nullopt;
                port = after.substr(1);
            }
        } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        const bool ipLiteral = !host.empty() && host[0] == '[';
        if (!ipLiteral && host.find_first_of("[]") != std::string_view::npos)
            return std::nullopt;
        if (!port.empty()) {
            if (port.size() > 5)
                return std::nullopt;
            int value = 0;
            for (char c : port) {
                if (!isDigit(c))
                    return std::nullopt;
                value = value * 10 + (c - '0');
            }
            if (value > 65535)
                return std::nullopt;
            url.port_ = value;
        }
        url.rawHost_ = std::string(host);
    }
    if (rest.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    url.rawPath_ = std::string(rest);
    return url;
}

URL URL::fileURL(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    if (absolute.empty())
        absolute = path;
    const std::string encoded =
        addingPercentEncoding(absolute.lexically_normal().string(), CharacterSet::urlPathAllowed());
    auto url = parse("file://" + encoded);
    if (url)
        return *url;
    URL fallback;
    fallback.text_ = "file:///";
    fallback.scheme_ = "file";
    fallback.rawHost_ = "";
    fallback.rawPath_ = "/";
    return fallback;
}

std::optional<std::string> URL::host() const {
    if (!rawHost_)
        return std::nullopt;
    if (auto decoded = removingPercentEncoding(*rawHost_))
        return decoded;
    return rawHost_;
}

std::string URL::path() const {
    if (auto decoded = removingPercentEncoding(rawPath_))
        return *decoded;
    return rawPath_;
}

std::string addingPercentEncoding(std::string_view text, const CharacterSet& allowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        char32_t c;
        const bool valid = detail::decodeUtf8(text, i, c);
        if (valid && allowed.contains(c)) {
            out.append(text.substr(start, i - start));
            continue;
        }
        for (std::size_t k = start; k < i; ++k) {
            const auto byte = static_cast<unsigned char>(text[k]);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
            return std::nullopt;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    if (!detail::isValidUtf8(out))
        return std::nullopt;
    return out;
}

} // namespace foundation
