/*
 * A small HTTP server on the loopback interface, with one thread accepting and one thread for each
 * connection. A connection carries one request: `serve` reads it, records it, asks the handler for
 * a response, sends that and closes. `mutex_` guards the recorded requests, the open connections
 * and the list of threads; `changed_` signals a new request and the shutdown. The destructor wakes
 * every blocked thread and joins them all, so no handler runs once the server is gone.
 */
#include "tests/support/http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vx::testing {

namespace {

// Checked before each read, so the data may pass it by up to one buffer.
constexpr std::size_t maxHeaderBytes = 64 * 1024;

std::string lowercase(std::string text) {
    // `tolower` is undefined for negative values, which a plain `char` above 127 can have; hence
    // the cast.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// `send` may take only part of the data, so it goes on with the rest. MSG_NOSIGNAL turns a client
// that has hung up into a false result instead of a SIGPIPE that would end the test program.
bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Reads one request; false when the connection ended first or the request is malformed.
bool readRequest(int fd, HttpRequest& request) {
    std::string data;
    char buffer[16 * 1024];
    std::size_t headerEnd = std::string::npos;
    // A request may arrive in pieces of any size, so the search runs over all that has been
    // collected so far.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > maxHeaderBytes)
            return false;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string head = data.substr(0, headerEnd);
    // The last read may have brought the beginning of the body along.
    std::string rest = data.substr(headerEnd + 4);

    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    // "GET /a HTTP/1.1" has its spaces at 3 and 6, which gives the method "GET" and the path "/a".
    // A query stays part of the path.
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos)
        return false;
    request.method = requestLine.substr(0, firstSpace);
    request.path = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);

    std::size_t contentLength = 0;
    // `lineEnd` is the line break before the next header. The last header has none after it, since
    // `head` stops short of the blank line, and that ends the loop.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = lowercase(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        // Without this header the length stays 0 and the body is left empty.
        if (name == "content-length")
            contentLength = std::strtoull(value.c_str(), nullptr, 10);
        // A client that asks this way holds its body back until it gets the interim reply, so the
        // reply must go out before the body is awaited below.
        if (name == "expect" && lowercase(value) == "100-continue") {
            sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    while (rest.size() < contentLength) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        rest.append(buffer, static_cast<std::size_t>(got));
    }
    // Bytes beyond the declared length are dropped.
    request.body = rest.substr(0, contentLength);
    return true;
}

} // namespace

// `readRequest` stores names in lower case, so only the wanted name needs lowering. When a header
// was repeated, the first one wins.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
    const std::string wanted = lowercase(std::string(name));
    for (const auto& [key, value] : headers) {
        if (key == wanted)
            return value;
    }
    return std::nullopt;
}

// Sets no length: `serve` adds Content-Length when it sends the response.
HttpResponse HttpResponse::text(int status, std::string body, std::string contentType) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.emplace_back("Content-Type", std::move(contentType));
    return response;
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        throw std::runtime_error("test server: no socket");
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, and `getsockname` reads the choice back. Servers
    // in tests that run side by side therefore do not collide.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, when the listener and the port are set. A client may connect as soon as the
    // constructor returns, because the socket is already listening.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
    {
        // The flag is set under the lock that `acceptLoop` holds while it adds a connection. Each
        // connection is thus either in the list and shut down here, or refused there. The lock
        // must be released before the joins, because `serve` takes it to finish.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Wakes connection threads blocked in a read; the threads close their own sockets.
        for (int connection : connections_)
            ::shutdown(connection, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR); // wakes accept()
    // Joined before the workers: the acceptor is the thread that adds to `workers_`, so the list
    // can be walked without the lock afterwards.
    acceptor_.join();
    ::close(listener_);
    for (std::thread& worker : workers_)
        worker.join();
}

std::string HttpServer::url(std::string_view path) const {
    // `path` is appended as given, so it should begin with a slash.
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    // A copy, so the caller can look through it while more requests arrive.
    return requests_;
}

std::size_t HttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// `count` is the total since the server started, so requests that came earlier count too. A
// request is recorded before its handler runs, so true does not mean that it was answered.
bool HttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpServer::acceptLoop() {
    for (;;) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (stopping_)
                return;
            // An interrupted call, or a client that left before it was accepted, says nothing
            // about the listener, so accepting goes on.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(connection);
            return;
        }
        connections_.push_back(connection);
        // A finished thread stays in the list until the destructor joins it.
        workers_.emplace_back([this, connection] { serve(connection); });
    }
}

void HttpServer::serve(int connection) {
    HttpRequest request;
    if (readRequest(connection, request)) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        changed_.notify_all();

        HttpResponse response;
        try {
            // Runs on the connection's thread without the lock, so it may run for several requests
            // at once and may itself ask for `requests()`. An exception it throws reaches the
            // client as a 500 with the exception's text.
            response = handler_(request);
        } catch (const std::exception& error) {
            response = HttpResponse::text(500, error.what(), "text/plain");
        }
        if (response.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            // Waiting on the condition instead of sleeping lets the destructor cut a long delay
            // short. A new request also wakes it, but the predicate sends it back to wait for the
            // rest.
            changed_.wait_for(lock, response.delay, [&] { return stopping_.load(); });
        }
        if (!response.closeWithoutReply && !stopping_) {
            std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                               reason(response.status) + "\r\n";
            for (const auto& [name, value] : response.headers)
                head += name + ": " + value + "\r\n";
            // With filler no length is announced, and the close of the connection marks the end of
            // the body. Otherwise `declaredLength` may differ from the real one: 10 declared over
            // a body of 5 shows the client a reply cut short.
            if (response.fillerBytes == 0) {
                const std::uint64_t length = response.declaredLength.value_or(response.body.size());
                head += "Content-Length: " + std::to_string(length) + "\r\n";
            }
            head += "Connection: close\r\n\r\n";
            if (sendAll(connection, head) && sendAll(connection, response.body)) {
                const std::string filler(64 * 1024, 'x');
                std::uint64_t left = response.fillerBytes;
                while (left > 0 && !stopping_) {
                    // Sent in blocks of 64 KiB, so a huge reply needs little memory: 150000 bytes
                    // go as 65536, 65536 and 18928. The loop looks at `stopping_` between blocks.
                    const std::size_t chunk =
                        static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
                    if (!sendAll(connection, std::string_view(filler).substr(0, chunk)))
                        break;
                    left -= chunk;
                }
            }
        }
    }
    // Removal and close happen under one lock. Once closed, the number can be given to another
    // socket, and the destructor must not find it in the list then.
    std::lock_guard lock(mutex_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                       connections_.end());
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
}

// Binds to port 0 to learn a free port and closes the socket without ever listening. Nothing
// reserves the port afterwards, so it should be used soon.
std::uint16_t unusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind 127.0.0.1");
    }
    const std::uint16_t port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace vx::testing
