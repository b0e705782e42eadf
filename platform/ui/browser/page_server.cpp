#include "platform/ui/browser/page_server.h"

#include "platform/ui/browser/internal/connection_loop.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ui::browser {

namespace {

// The header of the page's own requests that carries the session's secret.
constexpr const char* kSecretHeader = "X-Vx-Session";
// The page's heads are a few hundred bytes; cookies other pages set on this host add to them.
constexpr std::size_t kMaximumHeadBytes = 64 * 1024;
// Requests on one connection before it is closed (the Keep-Alive header says so).
constexpr std::size_t kRequestsPerConnection = 100;
// 'self' only and no inline script or style; the page sets styles through the CSS object model.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    std::size_t filled = 0;
    while (filled < bytes) {
        ssize_t got = getrandom(buffer.data() + filled, bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("no random bytes for the session token");
        }
        filled += static_cast<std::size_t>(got);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : buffer) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Compares without stopping at the first difference, so timing tells nothing of the secret.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Every value sent for the cookie `name`, over all Cookie headers: a page on another port of
// this host can add cookies of the same name for narrower paths, and they come first.
std::vector<std::string> cookieValues(const std::vector<std::string_view>& headers,
                                      const std::string& name) {
    std::vector<std::string> values;
    std::string wanted = name + "=";
    for (std::string_view header : headers) {
        std::size_t at = 0;
        while (at < header.size()) {
            while (at < header.size() && (header[at] == ' ' || header[at] == ';'))
                ++at;
            std::size_t end = header.find(';', at);
            if (end == std::string_view::npos)
                end = header.size();
            std::string_view pair = header.substr(at, end - at);
            if (pair.compare(0, wanted.size(), wanted) == 0)
                values.emplace_back(pair.substr(wanted.size()));
            at = end;
        }
    }
    return values;
}

std::vector<std::string> cookieValues(const httplib::Request& request, const std::string& name) {
    std::vector<std::string> headers;
    for (std::size_t h = 0; h < request.get_header_value_count("Cookie"); ++h)
        headers.push_back(request.get_header_value("Cookie", h));
    return cookieValues(std::vector<std::string_view>(headers.begin(), headers.end()), name);
}

// What the checks and handlers decide about the request a worker answers.
struct Exchange {
    std::shared_ptr<Connection> connection;
    bool close = false;
    // Read away what the client still sends before closing.
    bool linger = false;
    // The answer went out already (a stream); what the library writes after it is dropped.
    bool answered = false;
};

thread_local Exchange* currentExchange = nullptr;

// The HTTP library's request parsing and answering, over connections of our own.
class Processor : public httplib::Server {
public:
    using httplib::Server::process_request;
};

// A worker's view of a connection: the bytes of one request, which the event loop read whole,
// then the socket for the answer, with a timeout on every wait for room to write.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(Connection& connection, std::chrono::milliseconds timeout)
        : c_(connection), timeout_(timeout) {}

    bool is_readable() const override { return c_.offset < c_.messageEnd; }
    bool is_writable() const override { return wait(POLLOUT); }

    // Never waits: past the request's end there is nothing to read.
    ssize_t read(char* ptr, std::size_t size) override {
        std::size_t n = std::min(size, c_.messageEnd - std::min(c_.offset, c_.messageEnd));
        std::memcpy(ptr, c_.pending.data() + c_.offset, n);
        c_.offset += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (currentExchange && currentExchange->answered)
            return static_cast<ssize_t>(size);
        // The event loop said "go on" already, before it read the body.
        static constexpr std::string_view goOn = "HTTP/1.1 100 ";
        if (c_.continued && std::string_view(ptr, size).substr(0, goOn.size()) == goOn) {
            c_.continued = false;
            return static_cast<ssize_t>(size);
        }
        return send(ptr, size);
    }

    // Writes past the exchange's state; -1 on an error or a timeout.
    ssize_t send(const char* ptr, std::size_t size) {
        for (;;) {
            ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLOUT))
                continue;
            return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(getsockname, ip, port);
    }
    socket_t socket() const override { return c_.fd; }

private:
    bool wait(short events) const {
        pollfd p{c_.fd, events, 0};
        for (;;) {
            int r = ::poll(&p, 1, static_cast<int>(timeout_.count()));
            if (r < 0 && errno == EINTR)
                continue;
            return r > 0;
        }
    }

    void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_in in{};
        socklen_t length = sizeof in;
        if (get(c_.fd, reinterpret_cast<sockaddr*>(&in), &length) != 0 || in.sin_family != AF_INET)
            return;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(in.sin_port);
    }

    Connection& c_;
    std::chrono::milliseconds timeout_;
};

} // namespace

PageResponse PageResponse::text(int status, std::string body) {
    PageResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

PageResponse PageResponse::json(int status, std::string body) {
    PageResponse r;
    r.status = status;
    r.contentType = "application/json";
    r.body = std::move(body);
    return r;
}

struct PageServer::Impl {
    static inline const std::vector<std::pair<std::string, std::string>> securityHeaders = {
        {"Content-Security-Policy", kContentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    };

    Impl(Handler handler, PageServerLimits limits, std::vector<std::string> elementReads)
        : handler(std::move(handler)), limits(limits), elementReads(std::move(elementReads)),
          connections(
              connectionLimits(limits),
              [this](const std::shared_ptr<Connection>& c) { return serve(c); },
              [this](const RequestHead& head) { return bodyLimit(head); }) {}

    static ConnectionLimits connectionLimits(const PageServerLimits& limits) {
        ConnectionLimits c;
        c.headTimeout = limits.headTimeout;
        c.bodyTimeout = limits.bodyTimeout;
        c.minimumBodyRate = limits.minimumBodyRate;
        // Room for a few uploads at once.
        c.heldBodyBytes = 4 * std::max(limits.uploadBytes, limits.messageBytes);
        for (const auto& [name, value] : securityHeaders)
            c.answerHeaders += name + ": " + value + "\r\n";
        c.connections = limits.connections;
        c.pageConnections = limits.pageConnections;
        c.workers = limits.workers;
        c.headBytes = kMaximumHeadBytes;
        c.requestsPerConnection = kRequestsPerConnection;
        return c;
    }

    Handler handler;
    PageServerLimits limits;
    std::vector<std::string> elementReads;
    Processor processor;
    std::string token;
    // Drawn anew for each server: a page of another port can neither guess the name to shadow
    // the cookie with one of a narrower path nor the value.
    std::string cookieName = "vx_session_" + randomHex(8);
    std::string cookie = randomHex(16);
    std::string secret = randomHex(16);
    std::uint16_t port = 0;
    // Last, so that its workers stop before what they use goes.
    ConnectionLoop connections;

    // --- On the event loop, once a head is whole. ------------------------------------------

    // Only a request that carries the session's cookie has its body read and held: a stranger
    // is refused from its head.
    std::size_t bodyLimit(const RequestHead& head) const {
        auto cookies = cookieValues(head.values("Cookie"), cookieName);
        if (cookies.size() != 1 || !sameSecret(cookies[0], cookie))
            return 0;
        auto types = head.values("Content-Type");
        bool multipart = !types.empty() && types[0].rfind("multipart/form-data", 0) == 0;
        return multipart ? limits.uploadBytes : limits.messageBytes;
    }

    // --- Checks, on a worker, before the handlers. -----------------------------------------

    bool hostAllowed(const httplib::Request& request) const {
        // Only the loopback names with our port: a page of another site that rebinds its name to
        // 127.0.0.1 sends its own name here.
        std::string host = request.get_header_value("Host");
        std::string suffix = ":" + std::to_string(port);
        return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
    }

    static bool originAllowed(const httplib::Request& request) {
        std::string origin = request.get_header_value("Origin");
        return !origin.empty() && origin == "http://" + request.get_header_value("Host");
    }

    // Fetch metadata, which the browser sets and no page can: the request comes from the page's
    // own origin, or it is a navigation the person made (the printed address opened, a reload).
    // Another port of this host is the same site, not the same origin.
    static bool fromPageOrPerson(const httplib::Request& request) {
        std::string site = request.get_header_value("Sec-Fetch-Site");
        if (site == "same-origin")
            return true;
        return site == "none" && request.method == "GET" &&
               request.get_header_value("Sec-Fetch-Mode") == "navigate";
    }

    // A load that an element of the page or a navigation makes, which cannot carry a header.
    bool elementRead(const httplib::Request& request) const {
        if (request.method != "GET" && request.method != "HEAD")
            return false;
        for (const std::string& path : elementReads) {
            bool under = path.size() > 1 && path.back() == '/';
            if (under ? request.path.compare(0, path.size(), path) == 0 : request.path == path)
                return true;
        }
        return false;
    }

    std::string sessionCookie() const {
        return cookieName + "=" + cookie + "; HttpOnly; SameSite=Strict; Path=/";
    }

    httplib::Server::HandlerResponse refuse(httplib::Response& response, int status,
                                            const std::string& message) {
        // Whatever body follows is left unread: the connection cannot carry another request.
        currentExchange->close = true;
        response.status = status;
        response.set_header("Connection", "close");
        response.set_content(message + "\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }

    httplib::Server::HandlerResponse check(const httplib::Request& request,
                                           httplib::Response& response) {
        Exchange& exchange = *currentExchange;
        const std::string& method = request.method;
        if (!hostAllowed(request))
            return refuse(response, 421, "This server answers only to 127.0.0.1 on its own port.");
        if (method == "OPTIONS")
            return refuse(response, 405, "Cross-origin requests are not served.");
        if (method != "GET" && method != "HEAD" && method != "POST")
            return refuse(response, 405, "Not served.");
        bool reads = method == "GET" || method == "HEAD";
        // A body the routes do not read would be taken for the next request.
        if (reads &&
            (request.has_header("Content-Length") || request.has_header("Transfer-Encoding")))
            exchange.close = true;
        if (!fromPageOrPerson(request))
            return refuse(response, 403, "Requests are accepted only from the page itself.");
        if (!reads && !originAllowed(request))
            return refuse(response, 403, "Changes are accepted only from the page itself.");
        auto cookies = cookieValues(request, cookieName);
        if (cookies.size() == 1 && sameSecret(cookies[0], cookie)) {
            if (!elementRead(request) &&
                !sameSecret(request.get_header_value(kSecretHeader), secret))
                return refuse(response, 403, "The page's own requests carry its session header.");
            connections.promote(*exchange.connection);
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (method == "GET" && request.path == "/" && request.has_param("token") &&
            sameSecret(request.get_param_value("token"), token)) {
            // The token leaves the address bar at once; the cookie carries the session, and the
            // secret goes to the page in the fragment, which no request carries.
            response.set_header("Set-Cookie", sessionCookie());
            response.set_redirect("/#session=" + secret, 303);
            return httplib::Server::HandlerResponse::Handled;
        }
        return refuse(response, 403, "Open the address this server printed, with its token.");
    }

    // --- Answers, on a worker. --------------------------------------------------------------

    static PageRequest plain(const httplib::Request& request) {
        PageRequest r;
        r.method = request.method;
        r.path = request.path;
        for (const auto& [name, value] : request.params)
            r.query.emplace(name, value);
        for (const auto& [name, value] : request.headers)
            r.headers.emplace(name, value);
        return r;
    }

    void tooLarge(httplib::Response& response, bool upload, bool parts) {
        Exchange& exchange = *currentExchange;
        exchange.close = true;
        exchange.linger = true;
        std::string message =
            parts    ? "The upload has more than " + std::to_string(limits.uploadParts) + " files."
            : upload ? "The upload is larger than the limit of " +
                           std::to_string(limits.uploadBytes >> 20) + " MB."
                     : "The message is larger than the limit of " +
                           std::to_string(limits.messageBytes >> 10) + " KB.";
        response.status = 413;
        response.set_header("Connection", "close");
        response.set_content(message + "\n", "text/plain; charset=utf-8");
    }

    void receive(const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader& reader) {
        bool multipart = request.is_multipart_form_data();
        std::size_t limit = multipart ? limits.uploadBytes : limits.messageBytes;
        if (currentExchange->connection->bodyRefused ||
            (request.has_header("Content-Length") &&
             request.get_header_value<std::uint64_t>("Content-Length") > limit)) {
            tooLarge(response, multipart, false);
            return;
        }
        // Counted as it arrives, whatever the transfer or content encoding: past the limit the
        // reading stops and what came is dropped.
        PageRequest r = plain(request);
        std::size_t total = 0;
        bool over = false;
        bool overParts = false;
        bool read = false;
        if (multipart) {
            read = reader(
                [&](const httplib::MultipartFormData& part) {
                    total += part.name.size() + part.filename.size() + part.content_type.size();
                    overParts = r.uploads.size() >= limits.uploadParts;
                    over = overParts || total > limit;
                    if (over)
                        return false;
                    r.uploads.push_back({part.name, part.filename, part.content_type, {}});
                    return true;
                },
                [&](const char* data, std::size_t size) {
                    total += size;
                    over = total > limit;
                    if (over || r.uploads.empty())
                        return false;
                    r.uploads.back().content.append(data, size);
                    return true;
                });
        } else {
            read = reader([&](const char* data, std::size_t size) {
                total += size;
                over = total > limit;
                if (over)
                    return false;
                r.body.append(data, size);
                return true;
            });
        }
        if (over) {
            r = PageRequest();
            tooLarge(response, multipart, overParts);
            return;
        }
        if (!read) {
            currentExchange->close = true;
            response.status = 400;
            response.set_header("Connection", "close");
            response.set_content("The request is malformed.\n", "text/plain; charset=utf-8");
            return;
        }
        if (multipart) {
            std::vector<PageUpload> files;
            for (auto& part : r.uploads) {
                if (part.fileName.empty())
                    r.fields[part.field] = std::move(part.content);
                else
                    files.push_back(std::move(part));
            }
            r.uploads = std::move(files);
        }
        answer(r, response);
    }

    void answer(const PageRequest& r, httplib::Response& response) {
        PageResponse result;
        try {
            result = handler(r);
        } catch (const std::exception& error) {
            // What went wrong inside is for the log, not for the page.
            failed(r.method, r.path, error.what());
            result = PageResponse::text(500, "The request failed.");
        }
        response.status = result.status;
        for (const auto& [name, value] : result.headers)
            response.set_header(name, value);
        if (result.stream)
            stream(result);
        else
            response.set_content(result.body, result.contentType);
    }

    // A stream is written here, chunk by chunk, as the library writes streams only from its own
    // listening loop; the connection closes after it.
    void stream(const PageResponse& result) {
        Exchange& exchange = *currentExchange;
        exchange.answered = true;
        exchange.close = true;
        // Clients read the code, not the reason phrase.
        std::string head = "HTTP/1.1 " + std::to_string(result.status) +
                           (result.status == 200 ? " OK" : " Answer") +
                           "\r\nContent-Type: " + result.contentType +
                           "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n";
        for (const auto& [name, value] : securityHeaders)
            head += name + ": " + value + "\r\n";
        for (const auto& [name, value] : result.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        ConnectionStream out(*exchange.connection, limits.ioTimeout);
        auto write = [&out](const std::string& bytes) {
            for (std::size_t at = 0; at < bytes.size();) {
                ssize_t n = out.send(bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    return false;
                at += static_cast<std::size_t>(n);
            }
            return true;
        };
        bool open = write(head);
        std::string chunk;
        while (open) {
            chunk.clear();
            if (!result.stream(chunk)) {
                write("0\r\n\r\n");
                break;
            }
            if (!chunk.empty()) {
                char size[24];
                std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
                open = write(size + chunk + "\r\n");
            }
        }
        if (result.streamEnded)
            result.streamEnded();
    }

    static void failed(const std::string& method, const std::string& path, const char* what) {
        std::fprintf(stderr, "browser host: %s %s failed: %s\n", method.c_str(), path.c_str(),
                     what);
    }

    // --- A request that is whole, on a worker. ----------------------------------------------

    AfterExchange serve(const std::shared_ptr<Connection>& c) {
        Exchange exchange;
        exchange.connection = c;
        currentExchange = &exchange;
        ConnectionStream stream(*c, limits.ioTimeout);
        bool closed = false;
        bool answered = processor.process_request(stream, false, closed, nullptr);
        currentExchange = nullptr;
        if (exchange.linger)
            return AfterExchange::linger;
        return answered && !closed && !exchange.close ? AfterExchange::keep : AfterExchange::close;
    }
};

PageServer::PageServer(Handler handler, PageServerLimits limits,
                       std::vector<std::string> elementReads)
    : impl_(std::make_unique<Impl>(std::move(handler), limits, std::move(elementReads))),
      token_(randomHex(16)) {
    impl_->token = token_;
    auto& server = impl_->processor;
    server.set_payload_max_length(std::max(limits.uploadBytes, limits.messageBytes));
    server.set_keep_alive_timeout(std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::seconds>(limits.headTimeout).count()));
    server.set_keep_alive_max_count(kRequestsPerConnection);
    server.set_default_headers(
        httplib::Headers(Impl::securityHeaders.begin(), Impl::securityHeaders.end()));
    server.set_pre_routing_handler(
        [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
            return impl->check(request, response);
        });
    server.Get(".*",
               [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
                   impl->answer(Impl::plain(request), response);
               });
    server.Post(".*",
                [impl = impl_.get()](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& reader) {
                    impl->receive(request, response, reader);
                });
    server.set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                Impl::failed(request.method, request.path, e.what());
            } catch (...) {
                Impl::failed(request.method, request.path, "an unknown exception");
            }
            if (currentExchange)
                currentExchange->close = true;
            response.status = 500;
            response.set_header("Connection", "close");
            response.set_content("The request failed.\n", "text/plain; charset=utf-8");
        });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        // A request the library could not read leaves its connection in doubt.
        if (response.status == 400 || response.status == 413 || response.status == 414) {
            if (currentExchange)
                currentExchange->close = true;
            response.set_header("Connection", "close");
        }
        if (!response.body.empty())
            return;
        if (response.status == 413)
            response.set_content("The request is larger than the limit.\n",
                                 "text/plain; charset=utf-8");
        else if (response.status == 400)
            response.set_content("The request is malformed.\n", "text/plain; charset=utf-8");
        else if (response.status == 404)
            response.set_content("Nothing is here.\n", "text/plain; charset=utf-8");
    });
}

PageServer::~PageServer() {
    stop();
}

void PageServer::bind(std::uint16_t port) {
    auto fail = [port](int error) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(error));
    };
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail(errno);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int error = errno;
        ::close(fd);
        fail(error);
    }
    impl_->connections.listen(fd);
    port_ = ntohs(address.sin_port);
    impl_->port = port_;
}

std::string PageServer::boundAddress() const {
    int fd = impl_->connections.listener();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

void PageServer::serve() {
    impl_->connections.start();
}

void PageServer::stop() {
    impl_->connections.stop();
}

} // namespace ui::browser
