// The one HTTP transport of the outside-service clients: a blocking request on libcurl with bounded
// time-outs and a bounded reply, either kept in memory or streamed into a file.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

/// One request. Header values may hold secrets: they are sent, never logged or put in errors.
struct HttpRequest {
    /// "GET" or "POST".
    std::string method = "GET";
    /// An absolute URL; its scheme must be one of `protocols`.
    std::string url;
    /// Extra headers, sent as given.
    std::vector<std::pair<std::string, std::string>> headers;
    /// The body of a POST.
    std::string body;
    /// Time allowed to set up the connection.
    std::chrono::milliseconds connectTimeout{10'000};
    /// Time allowed for the whole exchange, connection included.
    std::chrono::milliseconds totalTimeout{30'000};
    /// When non-zero, the request also fails once no byte has arrived for this long (whole
    /// seconds, at least one): long downloads get a generous total and a short stall limit.
    std::chrono::seconds stallTimeout{0};
    /// Largest reply body accepted (after content decoding); a longer one fails the request.
    std::size_t maxResponseBytes = std::size_t{64} << 20;
    /// Comma-separated schemes the request and its redirects may use ("http,https", "file").
    std::string protocols = "http,https";
    /// Follow up to five redirects (within `protocols`).
    bool followRedirects = false;
};

/// A reply of any status. For file:// URLs the status is 200 when the file was read.
struct HttpResponse {
    long status = 0;
    /// The body, empty when it was streamed into a file.
    std::string body;
    /// The Content-Type header, or empty.
    std::string contentType;
};

/// The request could not be completed: no reply, or a reply that broke a limit.
class HttpError : public std::runtime_error {
public:
    enum class Kind {
        invalidURL,  ///< malformed, or a scheme outside the allowed protocols
        unreachable, ///< name resolution or connection failed
        timedOut,    ///< a time-out ran out
        tooLarge,    ///< the reply passed `maxResponseBytes`
        notFound,    ///< a file:// URL names no readable file
        fileSystem,  ///< the destination file could not be written
        transport,   ///< any other failure on the way (connection dropped, TLS, protocol)
    };
    HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    /// What went wrong, for callers that map it to their own error codes.
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

/// Performs `request` and returns the reply, whatever its status; throws HttpError when there is
/// no complete reply. Blocks for at most the request's total time-out. Safe from any thread.
HttpResponse perform(const HttpRequest& request);

/// Like `perform`, but streams the body into `destination` (created or truncated). On any failure,
/// and on a non-2xx status, the file is removed; the status is still returned for the latter.
HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination);

/// The lower-case scheme of an absolute URL ("https", "file"), or empty when it has none.
std::string urlScheme(std::string_view url);

/// `reference` resolved against the absolute URL `base` (an absolute reference is returned as
/// it is); throws HttpError(invalidURL) when either cannot be parsed.
std::string resolveURL(const std::string& base, const std::string& reference);

/// A file:// URL for an absolute path, percent-encoding what a URL path may not hold.
std::string fileURL(const std::filesystem::path& absolutePath);

/// True for a non-empty string of letters, digits, '-', '_' and '.', not starting with '.', at
/// most `maxLength` long: safe to place in a URL path or a file name as it is.
bool isSafePathComponent(std::string_view text, std::size_t maxLength = 255);

} // namespace net
