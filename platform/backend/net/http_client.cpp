/*
 * Runs one blocking transfer per call on a fresh libcurl handle. Both perform and download set up
 * a Sink and pass it to run, which checks the scheme and method, configures the handle and starts
 * the transfer. While that blocks, libcurl feeds the body to writeBody, which stores it in memory
 * or in a file and notes in the Sink why it stopped early. On failure, fail turns the libcurl code
 * and those notes into an HttpError. The remaining functions parse, resolve and build URLs and
 * check names without any transfer.
 */
#include "platform/backend/net/http_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

namespace net {

namespace {

// Global set-up must not race with itself, so concurrent first callers wait in call_once until one
// of them has finished it. Both run and resolveURL call this before touching libcurl.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct URLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Where the body goes, and what stopped it.
struct Sink {
    // Exactly one of memory and file is set by the caller; writeBody prefers file when it is not
    // null. Neither is owned here.
    std::string* memory = nullptr;
    std::FILE* file = nullptr;
    std::size_t limit = 0;
    // Never exceeds limit, which keeps the subtraction in writeBody from wrapping around.
    std::size_t received = 0;
    bool tooLarge = false;
    bool fileFailed = false;
};

// Called by libcurl for each piece of the body. Returning anything other than the byte count makes
// libcurl abort, so the flag set beforehand is the only record of the real cause.
size_t writeBody(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<Sink*>(userData);
    const std::size_t bytes = size * count;
    // Compares with the room left instead of adding, so the sum cannot overflow. With a limit of
    // 100 and 90 received, 10 more bytes fit and 11 abort the transfer.
    if (bytes > sink->limit - sink->received) {
        sink->tooLarge = true;
        return 0; // aborts the transfer with CURLE_WRITE_ERROR
    }
    sink->received += bytes;
    if (sink->file != nullptr) {
        if (std::fwrite(data, 1, bytes, sink->file) != bytes) {
            sink->fileFailed = true;
            return 0;
        }
    } else {
        sink->memory->append(data, bytes);
    }
    return bytes;
}

// ASCII only: URLs and identifiers are not subject to the process locale.
bool isASCIILetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isASCIIAlphanumeric(unsigned char c) {
    return isASCIILetter(c) || (c >= '0' && c <= '9');
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Expects scheme in lower case already, as urlScheme returns it. Entries are compared whole and
// without trimming: "http,https" is tried as "http" and then "https", while a space after the
// comma would become part of the entry and never match.
bool schemeAllowed(const std::string& scheme, const std::string& protocols) {
    std::size_t start = 0;
    while (start <= protocols.size()) {
        std::size_t end = protocols.find(',', start);
        if (end == std::string::npos)
            end = protocols.size();
        if (lowercase(std::string_view(protocols).substr(start, end - start)) == scheme) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Keeps the value between 1 ms and one day, which also fits a 32-bit long: 0 and negative values
// become 1, and 90,000,000 becomes 86,400,000.
long clampMilliseconds(std::chrono::milliseconds value) {
    // Zero means "no limit" to libcurl; every request here has one.
    return static_cast<long>(
        std::clamp<std::chrono::milliseconds::rep>(value.count(), 1, 86'400'000));
}

// Loopback addresses never go through a proxy, whatever the environment names; the rest of the
// environment's no-proxy list is kept.
std::string noProxyList() {
    // Setting CURLOPT_NOPROXY makes libcurl ignore the environment's own list, so that list has to
    // be merged in here. The first non-empty variable wins and the other is not read.
    std::string list = "127.0.0.1,localhost,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            list += ',';
            list += value;
            break;
        }
    }
    return list;
}

[[noreturn]] void fail(CURLcode code, const char* detail, const Sink& sink,
                       const HttpRequest& request) {
    // The error buffer stays empty when libcurl has no specific message; the generic text for the
    // code is used then.
    const std::string reason =
        (detail != nullptr && *detail != '\0') ? std::string(detail) : curl_easy_strerror(code);
    // The Sink flags must be looked at before the code: an abort by writeBody reaches this point
    // as a plain write error, which the switch would report as a transport failure.
    // CURLE_FILESIZE_EXCEEDED comes from libcurl's own size check, set through
    // CURLOPT_MAXFILESIZE_LARGE.
    if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        throw HttpError(HttpError::Kind::tooLarge, "The reply is larger than the limit of " +
                                                       std::to_string(request.maxResponseBytes) +
                                                       " bytes");
    }
    if (sink.fileFailed) {
        throw HttpError(HttpError::Kind::fileSystem, "Could not write the downloaded file");
    }
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        throw HttpError(HttpError::Kind::timedOut, "The request timed out: " + reason);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        throw HttpError(HttpError::Kind::unreachable, "Could not reach the server: " + reason);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        throw HttpError(HttpError::Kind::invalidURL, "Invalid URL: " + reason);
    case CURLE_FILE_COULDNT_READ_FILE:
        throw HttpError(HttpError::Kind::notFound, "No such file: " + reason);
    default:
        throw HttpError(HttpError::Kind::transport, "The request failed: " + reason);
    }
}

// Refuses bad requests before creating a handle, then blocks until the transfer ends. A reply of
// any HTTP status counts as success here; the body goes to the sink, so the returned body is empty
// until perform fills it.
HttpResponse run(const HttpRequest& request, Sink& sink) {
    initialiseCurlOnce();
    const std::string scheme = urlScheme(request.url);
    if (scheme.empty())
        throw HttpError(HttpError::Kind::invalidURL, "Invalid URL: no scheme");
    if (!schemeAllowed(scheme, request.protocols)) {
        throw HttpError(HttpError::Kind::invalidURL,
                        "Invalid URL: the scheme \"" + scheme + "\" is not allowed here");
    }
    const bool isPost = request.method == "POST";
    if (!isPost && request.method != "GET") {
        throw HttpError(HttpError::Kind::invalidURL, "Unsupported method " + request.method);
    }
    if (isPost && scheme != "http" && scheme != "https") {
        throw HttpError(HttpError::Kind::invalidURL, "Invalid URL: POST needs an http(s) URL");
    }

    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle)
        throw HttpError(HttpError::Kind::transport, "Could not start a request");
    CURL* curl = handle.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const std::string noProxy = noProxyList();

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Stops libcurl from using signals for time-outs, which would not work reliably in a process
    // with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    // The check above covers only the first URL; this applies the same list to each redirect
    // target.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, clampMilliseconds(request.connectTimeout));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, clampMilliseconds(request.totalTimeout));
    if (request.stallTimeout.count() > 0) {
        // Fails the transfer once its average speed has stayed below 1 byte per second for the
        // stall time, here capped at one day.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::min<std::chrono::seconds::rep>(
                             request.stallTimeout.count(), 86'400)));
    }
    // Lets libcurl refuse a reply as soon as its announced size is over the limit. The size may be
    // unknown in advance, and content decoding can make the body larger than what was sent, so
    // writeBody still counts the bytes it gets.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::size_t>(
                         request.maxResponseBytes,
                         static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max()))));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vestrix/1.0");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    curl_slist* rawHeaders = nullptr;
    // Large bodies would otherwise wait for a "100 Continue" that some servers never send.
    rawHeaders = curl_slist_append(rawHeaders, "Expect:");
    for (const auto& [name, value] : request.headers) {
        // libcurl copies the string, so the temporary may go away after the call.
        rawHeaders = curl_slist_append(rawHeaders, (name + ": " + value).c_str());
    }
    // libcurl keeps only a pointer to the list, so its owner has to stay alive until the transfer
    // is over.
    std::unique_ptr<curl_slist, ListDeleter> headers(rawHeaders);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    if (isPost) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The body is not copied: request must stay unchanged until curl_easy_perform returns. The
        // explicit size below allows zero bytes within the body.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        fail(code, errorBuffer, sink, request);

    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // A file transfer has no HTTP status. Reporting 200 lets it pass the 2xx test in download.
    if (scheme == "file")
        response.status = 200;
    char* contentType = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK &&
        contentType != nullptr) {
        // The text belongs to the handle and is gone once the handle is cleaned up, so it is
        // copied here.
        response.contentType = contentType;
    }
    return response;
}

} // namespace

HttpResponse perform(const HttpRequest& request) {
    std::string body;
    Sink sink;
    sink.memory = &body;
    sink.limit = request.maxResponseBytes;
    HttpResponse response = run(request, sink);
    response.body = std::move(body);
    return response;
}

// Opens the destination before sending anything, so an existing file is emptied even when the
// request then fails, and is removed afterwards.
HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(destination.c_str(), "wb"));
    if (!file)
        throw HttpError(HttpError::Kind::fileSystem, "Could not create the download file");
    Sink sink;
    sink.file = file.get();
    sink.limit = request.maxResponseBytes;
    // Closes the file before removing it. A failed removal is ignored so that it does not hide the
    // error or status being reported.
    auto removeFile = [&] {
        file.reset();
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
    };
    HttpResponse response;
    try {
        response = run(request, sink);
    } catch (...) {
        removeFile();
        throw;
    }
    if (response.status < 200 || response.status > 299) {
        removeFile();
        return response;
    }
    // Buffered data may be written only now, so a full disk can show up here first. Releasing the
    // pointer keeps FileCloser from closing the file a second time.
    if (std::fclose(file.release()) != 0) {
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
        throw HttpError(HttpError::Kind::fileSystem, "Could not write the downloaded file");
    }
    return response;
}

// Checks the text before the first colon: a letter, then letters, digits, '+', '-' or '.'.
// "HTTPS:" gives "https", and "/a:b" gives an empty string. A host with a port, such as
// "localhost:80", gives "localhost", which run refuses unless the request's protocols list it.
std::string urlScheme(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    if (!isASCIILetter(static_cast<unsigned char>(url[0])))
        return {};
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!isASCIIAlphanumeric(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return lowercase(url.substr(0, colon));
}

std::string resolveURL(const std::string& base, const std::string& reference) {
    initialiseCurlOnce();
    std::unique_ptr<CURLU, URLDeleter> url(curl_url());
    if (!url)
        throw HttpError(HttpError::Kind::invalidURL, "Could not parse a URL");
    if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
        throw HttpError(HttpError::Kind::invalidURL, "Invalid base URL");
    }
    // Setting a URL on a handle that already holds one resolves it against the first, so the order
    // of the two calls matters. A base path of /x/y and the reference "z" give /x/z.
    if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
        throw HttpError(HttpError::Kind::invalidURL, "Invalid URL reference");
    }
    char* out = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) {
        throw HttpError(HttpError::Kind::invalidURL, "Invalid URL reference");
    }
    std::string result(out);
    // The string was allocated by libcurl and has to be released with its own function, after the
    // copy.
    curl_free(out);
    return result;
}

std::string fileURL(const std::filesystem::path& absolutePath) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // Works byte by byte, unsigned so that both hex digits index within the table. A space (0x20)
    // becomes "%20", and a two-byte UTF-8 letter becomes two escapes.
    for (unsigned char c : absolutePath.generic_string()) {
        if (isASCIIAlphanumeric(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url;
}

bool isSafePathComponent(std::string_view text, std::size_t maxLength) {
    // Refusing a leading dot rules out "." and ".."; dots further in, as in "a..b", are accepted.
    // Slashes fail the character test below, so the text cannot span several components.
    if (text.empty() || text.size() > maxLength || text.front() == '.')
        return false;
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return isASCIIAlphanumeric(c) || c == '-' || c == '_' || c == '.';
    });
}

} // namespace net
