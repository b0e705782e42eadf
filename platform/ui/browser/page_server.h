// The browser host's HTTP side over cpp-httplib: listens on 127.0.0.1, refuses every request that
// fails the session, Host or Origin checks before any handler sees it, adds the security headers
// to every answer, and hands the rest to one handler as plain values. The HTTP library stays
// inside page_server.cpp.
//
// THREAD-SAFETY: `bind`, `serve` and `stop` from one thread (stop may come from any); the handler
// runs on the server's threads, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ui::browser {

/// One uploaded file of a multipart form.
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

class PageServer {
public:
    using Handler = std::function<PageResponse(const PageRequest&)>;

    PageServer(Handler handler, std::size_t maximumBodyBytes);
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
    /// Starts answering on the server's threads.
    void serve();
    /// Stops accepting, lets requests in flight finish, and joins the threads.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::string token_;
    std::thread thread_;
};

} // namespace ui::browser
