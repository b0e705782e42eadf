#include "platform/ui/browser/page_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ui::browser {

namespace {

constexpr const char* kCookieName = "vx_session";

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

std::string cookieValue(const httplib::Request& request, const char* name) {
    std::string header = request.get_header_value("Cookie");
    std::string wanted = std::string(name) + "=";
    std::size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';'))
            ++at;
        std::size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = header.substr(at, end - at);
        if (pair.compare(0, wanted.size(), wanted) == 0)
            return pair.substr(wanted.size());
        at = end;
    }
    return {};
}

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
    httplib::Server server;
    Handler handler;
    std::string cookie = randomHex(16);
    std::atomic<int> socket{-1};
    std::uint16_t port = 0;
    std::size_t maximumBodyBytes = 0;

    bool hostAllowed(const httplib::Request& request) const {
        // Only the loopback names with our port: a page of another site that rebinds its name to
        // 127.0.0.1 sends its own name here.
        std::string host = request.get_header_value("Host");
        std::string suffix = ":" + std::to_string(port);
        return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
    }

    bool originAllowed(const httplib::Request& request) const {
        std::string origin = request.get_header_value("Origin");
        std::string host = request.get_header_value("Host");
        if (origin.empty() || origin != "http://" + host)
            return false;
        std::string site = request.get_header_value("Sec-Fetch-Site");
        return site.empty() || site == "same-origin";
    }

    void refuse(httplib::Response& response, int status, const std::string& message) {
        response.status = status;
        response.set_content(message + "\n", "text/plain; charset=utf-8");
    }

    httplib::Server::HandlerResponse check(const httplib::Request& request,
                                           httplib::Response& response,
                                           const std::string& token) {
        if (!hostAllowed(request)) {
            refuse(response, 421, "This server answers only to 127.0.0.1 on its own port.");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (request.method == "OPTIONS") {
            refuse(response, 405, "Cross-origin requests are not served.");
            return httplib::Server::HandlerResponse::Handled;
        }
        bool changes = request.method != "GET" && request.method != "HEAD";
        if (changes && !originAllowed(request)) {
            refuse(response, 403, "Changes are accepted only from the page itself.");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (sameSecret(cookieValue(request, kCookieName), cookie))
            return httplib::Server::HandlerResponse::Unhandled;
        if (request.method == "GET" && request.path == "/" && request.has_param("token") &&
            sameSecret(request.get_param_value("token"), token)) {
            // The token leaves the address bar at once; the cookie carries the session.
            response.set_header("Set-Cookie", std::string(kCookieName) + "=" + cookie +
                                                  "; HttpOnly; SameSite=Strict; Path=/");
            response.set_redirect("/", 303);
            return httplib::Server::HandlerResponse::Handled;
        }
        refuse(response, 403, "Open the address this server printed, with its token.");
        return httplib::Server::HandlerResponse::Handled;
    }

    void answer(const httplib::Request& request, httplib::Response& response) {
        PageRequest r;
        r.method = request.method;
        r.path = request.path;
        for (const auto& [name, value] : request.params)
            r.query.emplace(name, value);
        for (const auto& [name, value] : request.headers)
            r.headers.emplace(name, value);
        r.body = request.body;
        for (const auto& [field, file] : request.files) {
            if (file.filename.empty())
                r.fields[field] = file.content;
            else
                r.uploads.push_back({field, file.filename, file.content_type, file.content});
        }
        PageResponse result;
        try {
            result = handler(r);
        } catch (const std::exception& error) {
            result = PageResponse::text(500, std::string("The request failed: ") + error.what());
        }
        response.status = result.status;
        for (const auto& [name, value] : result.headers)
            response.set_header(name, value);
        if (result.stream) {
            auto next = result.stream;
            auto ended = result.streamEnded;
            response.set_chunked_content_provider(
                result.contentType,
                [next](std::size_t, httplib::DataSink& sink) {
                    std::string chunk;
                    if (!next(chunk)) {
                        sink.done();
                        return true;
                    }
                    return sink.write(chunk.data(), chunk.size());
                },
                [ended](bool) {
                    if (ended)
                        ended();
                });
        } else {
            response.set_content(result.body, result.contentType);
        }
    }
};

PageServer::PageServer(Handler handler, std::size_t maximumBodyBytes)
    : impl_(std::make_unique<Impl>()), token_(randomHex(16)) {
    impl_->handler = std::move(handler);
    impl_->maximumBodyBytes = maximumBodyBytes;
    auto& server = impl_->server;
    server.set_payload_max_length(maximumBodyBytes);
    // Short, so that a stop does not wait long for idle connections to close.
    server.set_keep_alive_timeout(2);
    // Small messages go out at once: Nagle's wait would add tens of milliseconds to each change.
    server.set_tcp_nodelay(true);
    server.set_read_timeout(30);
    server.set_write_timeout(30);
    server.set_socket_options([impl = impl_.get()](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        impl->socket = sock;
    });
    server.set_default_headers({
        {"Content-Security-Policy", kContentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    });
    server.set_pre_routing_handler(
        [impl = impl_.get(), token = token_](const httplib::Request& request,
                                             httplib::Response& response) {
            return impl->check(request, response, token);
        });
    auto route = [impl = impl_.get()](const httplib::Request& request,
                                      httplib::Response& response) {
        impl->answer(request, response);
    };
    server.Get(".*", route);
    server.Post(".*", route);
    server.set_error_handler([impl = impl_.get()](const httplib::Request&,
                                                  httplib::Response& response) {
        if (!response.body.empty())
            return;
        if (response.status == 413)
            impl->refuse(response, 413,
                         "The upload is larger than the limit of " +
                             std::to_string(impl->maximumBodyBytes >> 20) + " MB.");
        else if (response.status == 400)
            impl->refuse(response, 400, "The request is malformed.");
        else if (response.status == 404)
            impl->refuse(response, 404, "Nothing is here.");
    });
}

PageServer::~PageServer() {
    stop();
}

void PageServer::bind(std::uint16_t port) {
    int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                          : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    port_ = static_cast<std::uint16_t>(bound);
    impl_->port = port_;
}

std::string PageServer::boundAddress() const {
    int sock = impl_->socket.load();
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (sock < 0 || getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    std::uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto* in = reinterpret_cast<sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    return std::string(text) + ":" + std::to_string(port);
}

void PageServer::serve() {
    thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
}

void PageServer::stop() {
    if (!thread_.joinable())
        return;
    impl_->server.stop();
    thread_.join();
}

} // namespace ui::browser
