/*
 * Turns URL text into its parts and percent-encodes or decodes text. Parsing first refuses
 * forbidden characters and broken escapes, then peels the scheme off the front, the fragment and
 * query off the back, and the authority off what remains, which leaves the path. The authority
 * goes either to curl or to a small reader here, and both give back the same host and port pair.
 * Parts are stored still encoded, and the host and path are decoded when asked for. File URLs are
 * built by encoding a path and sending the result through the same parser.
 */
#include "platform/foundation/url.h"

#include "platform/foundation/internal/unicode.h"

#include <curl/curl.h>
#include <limits>
#include <memory>
#include <new>

namespace foundation {

namespace {

// Plain range tests do not depend on the locale, and bytes above 0x7F fail them whether char is
// signed or not.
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
    // Let through here on its own; hasValidEscapes then checks the two digits that must follow.
    case '%':
        return true;
    default:
        return false;
    }
}

// Used both when parsing and before decoding. An escape cut short by the end fails the size test:
// in "%4" the index is 0 and 0 + 2 reaches the size 2, so text[i + 2] is not read.
bool hasValidEscapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return false;
    return true;
}

// The host stays percent-encoded and keeps the brackets of an IP literal. The user part is dropped
// by both readers.
struct Authority {
    std::string host;
    std::optional<int> port;
};

// Expects digits alone and does no overflow check, so callers must bound the value first. An empty
// port, as in "host:", counts as no port.
std::optional<int> readPort(std::string_view port) {
    if (port.empty())
        return std::nullopt;
    int value = 0;
    for (char c : port)
        value = value * 10 + (c - '0');
    return value;
}

// The authority of a file URL or a scheme-less reference, which curl does not take: an optional
// user part, a host or a bracketed IP literal, and an optional port.
std::optional<Authority> readPlainAuthority(std::string_view authority) {
    // The last "@" ends the user part, so "a@b@host" gives the host "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        if (authority.substr(0, at).find_first_of("[]") != std::string_view::npos)
            return std::nullopt;
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed literal is handled first because its own colons are not port separators:
    // "[::1]:80" gives the host "[::1]" and the port "80". Anything but a colon after the bracket
    // is refused.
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
    // Brackets may only enclose a whole literal, so a host such as "a[b" is refused.
    if (!ipLiteral && host.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    // Five digits at most keeps readPort far from int overflow: "99999" passes here and is refused
    // by the range check below, while "000080" is already too long.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const auto value = readPort(port);
    if (value && *value > 65535)
        return std::nullopt;
    return Authority{std::string(host), value};
}

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// A part that is absent and a part curl fails to give both come back as nothing. The text belongs
// to curl's allocator, so the owner frees it with curl_free even if copying it throws.
std::optional<std::string> curlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text)
        return std::nullopt;
    std::unique_ptr<char, CurlStringDeleter> owned(text);
    return std::string(owned.get());
}

// The authority of a "scheme://authority" URL, read and checked by curl's URL parser: the user
// part, the host name or IP literal (IPv4 in any of its numeric forms comes back dotted) and a
// port up to 65535. The path, query and fragment are split by the caller, which keeps an empty
// path, query or fragment apart from a missing one.
std::optional<Authority> readAuthority(const std::string& scheme, std::string_view authority) {
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    // Running out of memory is thrown, since returning nothing would tell the caller that the URL
    // is malformed.
    if (!url)
        throw std::bad_alloc();
    // The added "/" closes the authority. The caller has already cut the path, query and fragment
    // away, so nothing in the authority can end it earlier. The flag below lets through schemes
    // curl has no handler for.
    const std::string text = scheme + "://" + std::string(authority) + "/";
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto host = curlPart(url.get(), CURLUPART_HOST);
    if (!host)
        return std::nullopt;
    // curl hands the IPv6 zone over separately from the address, so it is put back before the
    // closing bracket: "[fe80::1]" with zone "eth0" becomes "[fe80::1%25eth0]". The "%" is written
    // escaped because rawHost_ is decoded later by host().
    if (const auto zone = curlPart(url.get(), CURLUPART_ZONEID);
        zone && host->size() > 2 && host->front() == '[')
        host->insert(host->size() - 1, "%25" + *zone);
    Authority result{std::move(*host), std::nullopt};
    if (const auto port = curlPart(url.get(), CURLUPART_PORT))
        result.port = readPort(*port);
    return result;
}

} // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (!isUrlCharacter(c))
            return std::nullopt;
    if (!hasValidEscapes(text))
        return std::nullopt;
    URL url;
    // Kept exactly as given even where curl rewrites the host, so two spellings of one address
    // compare unequal.
    url.text_ = std::string(text);
    std::string_view rest = text;

    // scheme ":"
    std::size_t k = 0;
    // Without a colon right after the scanned run, nothing is removed: "docs/a:b" stops at the
    // slash and is all path. "localhost:8080", however, reads as the scheme "localhost" with the
    // path "8080".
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
        // Cut before the query because a fragment may hold "?": "a#b?c" has the fragment "b?c" and
        // no query.
        const std::string_view fragment = rest.substr(hash + 1);
        if (fragment.find_first_of("#[]") != std::string_view::npos)
            return std::nullopt;
        url.fragment_ = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    // "?" query
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        // Cut before the authority because a query may hold "/": in "//host?x=/y" the slash must
        // not end the host. Later question marks stay in the query.
        const std::string_view query = rest.substr(question + 1);
        if (query.find_first_of("[]") != std::string_view::npos)
            return std::nullopt;
        url.query_ = std::string(query);
        rest = rest.substr(0, question);
    }
    // "//" authority
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        // With no slash the authority runs to the end and the path is empty; otherwise the path
        // keeps its leading slash.
        const std::size_t end = rest.find('/');
        const std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // curl reads no empty authority (as in "file:///path"), no file URL naming a host and no
        // reference without a scheme.
        const bool plain = authority.empty() || url.scheme_ == "file" || url.scheme_.empty();
        const auto parsed =
            plain ? readPlainAuthority(authority) : readAuthority(url.scheme_, authority);
        if (!parsed)
            return std::nullopt;
        url.rawHost_ = parsed->host;
        url.port_ = parsed->port;
    }
    if (rest.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    url.rawPath_ = std::string(rest);
    return url;
}

URL URL::fileURL(const std::filesystem::path& path) {
    std::error_code ignored;
    // On failure this overload returns an empty path instead of throwing, and the path is then
    // used as given. The normalising below is purely textual: "/a/../b" becomes "/b" and symbolic
    // links are not followed.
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
    // Escapes were checked when parsing, but they may still decode to bytes that are not UTF-8, as
    // "%FF" does; the encoded form is returned then. The path is treated the same way.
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
        // The loop relies on i moving past the bytes read even when they are invalid. Those bytes
        // are escaped whatever the allowed set holds.
        const bool valid = detail::decodeUtf8(text, i, c);
        if (valid && allowed.contains(c)) {
            out.append(text.substr(start, i - start));
            continue;
        }
        // Escapes byte by byte, not by character: "é" is C3 A9 in UTF-8 and becomes "%C3%A9".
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
    if (!hasValidEscapes(text))
        return std::nullopt;
    // curl takes the length as an int, so longer text is refused before the cast could change its
    // value.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    int length = 0;
    char* decoded =
        curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    if (!decoded)
        throw std::bad_alloc();
    // The explicit length keeps a zero byte decoded from "%00", which would otherwise end the
    // string. A "+" is left as it is and does not become a space.
    std::string out(decoded, static_cast<std::size_t>(length));
    curl_free(decoded);
    if (!detail::isValidUtf8(out))
        return std::nullopt;
    return out;
}

} // namespace foundation
