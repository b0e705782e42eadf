// The browser host's HTTP side: listens on 127.0.0.1, refuses every request that fails the
// session, Host or origin checks before any handler sees it, bounds every body,
// adds the security headers to every answer, and hands the rest to one handler as plain values.
//
// Connections are bounded and read by one event loop (connection_loop.h), heads and the bodies of
// the session's requests alike, so that idle or trickling ones hold no worker; the loop frames
// every request itself and refuses one in any doubt with 400, closing the connection. The HTTP
// library (cpp-httplib) parses and answers inside page_server.cpp only.
//
// The session: the printed address's token is exchanged for an HttpOnly cookie whose name, like
// its value, is drawn at random, so that a page served from another port of this host (cookies
// ignore ports) cannot set one of that name; a request with no cookie of the session's name, two,
// or one that does not match is refused. Every request must say it comes from the page's own
// origin (Sec-Fetch-Site "same-origin", or "none" for a navigation the person makes: the printed
// address opened, a reload), and every one that is not a navigation or a load by one of the
// page's elements (`elementReads`) must carry the session's secret in the "X-Vx-Session"
// header: a page of another origin cannot set it without a CORS preflight, which is never
// granted. The secret is handed over once, in the fragment of the address the token leads to
// ("/#session=..."), which no request carries, so that even a cookie that leaked to a server on
// another port of this host (browsers send cookies to every port) opens no event stream,
// message or upload.
//
// THREAD-SAFETY: `bind`, `serve` and `stop` from one thread (stop may come from any); the handler
// runs on the server's workers, several at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui::browser {

/// One part of a multipart form: a file (with a file name) or a plain field.
struct PageUpload {
    std::string field;
    std::string fileName;
    std::string contentType;
    std::string content;
};

/// A request that passed the checks.
struct PageRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;
    std::string body;
    /// Form fields (multipart) other than files.
    std::map<std::string, std::string> fields;
    std::vector<PageUpload> uploads;
    std::string query_(const std::string& name) const {
        auto it = query.find(name);
        return it == query.end() ? std::string() : it->second;
    }
};

/// An answer. With `stream` set, the body is what successive calls write (each blocks until it
/// has something), until one returns false.
struct PageResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::function<bool(std::string& chunk)> stream;
    /// Called when a stream ends (the page went away or the server stops).
    std::function<void()> streamEnded;

    static PageResponse text(int status, std::string body);
    static PageResponse json(int status, std::string body);
};

/// The server's bounds.
struct PageServerLimits {
    /// The largest multipart form (uploads), in bytes, whatever its transfer encoding.
    std::size_t uploadBytes = 64u << 20;
    /// The most parts a form may have.
    std::size_t uploadParts = 256;
    /// The largest body of any other request (the page's messages), in bytes.
    std::size_t messageBytes = 64u << 10;
    /// The time a connection has to send a request head, from its opening or its last answer.
    std::chrono::milliseconds headTimeout{5000};
    /// The longest wait for room to write an answer.
    std::chrono::milliseconds ioTimeout{10000};
    /// A body must arrive at this average rate at least (bytes a second), after a grace of
    /// `headTimeout` from the end of its head, and whole within `bodyTimeout`; else 408.
    std::size_t minimumBodyRate = 64 * 1024;
    std::chrono::milliseconds bodyTimeout{120000};
    /// Connections open at once that have not carried a request of the page's session yet.
    std::size_t connections = 256;
    /// Connections kept for those that have.
    std::size_t pageConnections = 32;
    /// Threads answering requests whose head is whole.
    std::size_t workers = 16;
};

class PageServer {
public:
    using Handler = std::function<PageResponse(const PageRequest&)>;

    /// `elementReads`: the GET paths (exact, or every path under one that ends in '/') that the
    /// page's elements load, or a person navigates to, without the secret header.
    PageServer(Handler handler, PageServerLimits limits = {},
               std::vector<std::string> elementReads = {"/"});
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    /// Binds 127.0.0.1:`port` (0: any free port). Throws std::runtime_error on failure.
    void bind(std::uint16_t port);
    std::uint16_t port() const { return port_; }
    /// The session token (32 hex digits, 128 random bits).
    const std::string& token() const { return token_; }
    /// "127.0.0.1:PORT" as the listening socket reports its own local address.
    std::string boundAddress() const;
    /// Starts answering.
    void serve();
    /// Stops accepting, lets requests in flight finish, and joins the threads.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::string token_;
};

} // namespace ui::browser
