// URLs: parsing a URL text into its parts, file URLs, and percent-encoding with the platform's
// character sets (for example the query set without "&=+?" for mail links).
#pragma once

#include "platform/foundation/character_set.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

/// A parsed URL or relative reference (RFC 3986). Parsing is strict: a text holding characters a
/// URL cannot hold (spaces, non-ASCII, '"', '<', a second '#', a bad "%" escape) is refused, as the
/// platform's URL-from-string is, so callers encode their parts first. The authority of a
/// "scheme://" URL is read by curl's URL parser, which refuses host names with characters no host
/// can hold and malformed IP literals, and gives IPv4 addresses written in other numeric forms
/// ("0x7f.1") back dotted ("127.0.0.1").
///
/// THREAD-SAFETY: a value type.
class URL {
public:
    /// The URL `text` stands for, or nothing when it is empty or malformed.
    static std::optional<URL> parse(std::string_view text);
    /// The "file://" URL of an absolute path (the path is made absolute first).
    static URL fileURL(const std::filesystem::path& path);

    /// The whole text, as given.
    const std::string& absoluteString() const { return text_; }
    /// The scheme ("https", "mailto"), empty for a relative reference.
    const std::string& scheme() const { return scheme_; }
    /// The host, percent-decoded; nothing when the URL has no authority ("mailto:...").
    std::optional<std::string> host() const;
    /// The port, when one is written.
    std::optional<int> port() const { return port_; }
    /// The path, percent-decoded ("a@b.com" for "mailto:a@b.com?x=1").
    std::string path() const;
    /// The query without its "?", still percent-encoded; nothing when there is no "?".
    const std::optional<std::string>& query() const { return query_; }
    /// The fragment without its "#", still percent-encoded.
    const std::optional<std::string>& fragment() const { return fragment_; }
    /// True for "file:" URLs.
    bool isFileURL() const { return scheme_ == "file"; }

    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

private:
    URL() = default;
    std::string text_;
    std::string scheme_;
    std::optional<std::string> rawHost_;
    std::optional<int> port_;
    std::string rawPath_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

/// `text` with every character outside `allowed` replaced by "%XX" escapes of its UTF-8 bytes
/// (upper-case hexadecimal).
std::string addingPercentEncoding(std::string_view text, const CharacterSet& allowed);
/// `text` with its "%XX" escapes decoded, or nothing when an escape is malformed or the result
/// is not valid UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

} // namespace foundation
