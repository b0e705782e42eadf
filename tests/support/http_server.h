// A small HTTP/1.1 server on 127.0.0.1 for tests of the network clients: each request is handed
// to the test's handler, which answers, delays, or drops the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vx::testing {

/// One request as received.
struct HttpRequest {
    std::string method;
    /// The request target: path and query ("/v1/lookup?x=1").
    std::string path;
    /// Header names in lower case, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The first header called `name` (any case), or nothing.
    std::optional<std::string> header(std::string_view name) const;
};

/// What the server does with a request.
struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Waits this long before answering (cut short when the server stops).
    std::chrono::milliseconds delay{0};
    /// Closes the connection without answering (after the delay).
    bool closeWithoutReply = false;
    /// Sends this Content-Length instead of the body's size (then closes after the body).
    std::optional<std::uint64_t> declaredLength;
    /// Sends this many filler bytes after `body`, without a Content-Length, then closes.
    std::uint64_t fillerBytes = 0;

    /// A reply with `body` of type `contentType`.
    static HttpResponse text(int status, std::string body,
                             std::string contentType = "application/json");
};

/// A server listening on an ephemeral port of 127.0.0.1 until it is destroyed.
///
/// THREAD-SAFETY: the handler runs on the server's connection threads, several at once when
/// requests overlap; it must be safe for that. The accessors may be called from any thread.
class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit HttpServer(Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// The port listened on.
    std::uint16_t port() const { return port_; }
    /// "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "") const;
    /// Every request received so far, in arrival order.
    std::vector<HttpRequest> requests() const;
    /// How many requests were received.
    std::size_t requestCount() const;
    /// Waits up to `timeout` until at least `count` requests were received.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void acceptLoop();
    void serve(int connection);

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<HttpRequest> requests_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

/// A port on 127.0.0.1 that nothing listens on (bound, then released), for refused connections.
std::uint16_t unusedLoopbackPort();

} // namespace vx::testing
