#include "platform/ui/browser/internal/connection_loop.h"

#include "platform/foundation/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ui::browser {

namespace {

using Clock = ConnectionClock;
using namespace std::chrono_literals;

// How long the rest of a refused upload is read away, so that the client reads the refusal
// instead of a reset connection: closing a socket with bytes unread resets it, and the client's
// system then drops the answer it has not read yet. A sender on a busy machine may take a while
// to notice the answer and stop.
constexpr auto kLinger = 10s;
// Reads of what a closing connection still sends, at most, before it goes.
constexpr int kReadsBeforeClose = 4;
// Reads of a lingering connection per wake of the event loop, so that one fast sender does not
// keep the loop from the others.
constexpr int kReadsPerWake = 8;
constexpr std::uint64_t kListenerKey = 0;
constexpr std::uint64_t kWakeKey = 1;

// Drops what has arrived, in at most `reads` reads without waiting; false once the client has
// closed its side or the connection failed.
bool readAway(int fd, int reads) {
    char buffer[16 * 1024];
    for (int i = 0; i < reads; ++i) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// A chunk-size line longer than this is not one (sizes are a few hex digits; extensions are
// not used by any client we serve).
constexpr std::size_t kChunkLineBytes = 1024;
// Content bytes read per wake from one connection, so that one fast sender does not keep the
// loop from the others.
constexpr std::size_t kBodyBytesPerWake = 1u << 20;

// The bytes a chunked body of `limit` content bytes may take on the wire: room for its coding
// as clients use it (chunks of a few kilobytes or more), not for a byte per chunk.
std::size_t wireBound(std::size_t limit) {
    return limit + limit / 8 + (64u << 10);
}

bool isTokenCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isTokenCharacter);
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A field value holds visible characters, spaces and tabs; CR, LF, NUL and other controls in
// one could make another reader split it differently.
bool isFieldValue(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7f);
    });
}

// 1*DIGIT that fits 64 bits.
std::optional<std::uint64_t> decimal(std::string_view s) {
    if (s.empty() || s.size() > 18 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s)
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    return v;
}

// How a request's body is framed, or why it cannot be told.
struct Framing {
    int refusal = 0;
    std::string_view why;
    bool chunked = false;
    std::uint64_t length = 0;
    bool expectsContinue = false;
};

Framing refused(int status, std::string_view why) {
    Framing f;
    f.refusal = status;
    f.why = why;
    return f;
}

// Parses the head in `bytes` (up to and with its blank line) into `head` and decides its framing.
// Strict where readers could differ: every line ends in CRLF, the request line is three parts
// split by single spaces, no field is folded or has space before its colon, and there is one
// Host, at most one body length and no doubt between Content-Length and Transfer-Encoding.
Framing parseHead(std::string_view bytes, RequestHead& head) {
    // A line ended by a CR or an LF alone would be two lines to one reader and one to another.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if ((bytes[i] == '\r') != (i + 1 < bytes.size() && bytes[i + 1] == '\n') ||
            (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')))
            return refused(400, "The request's lines must end in CRLF.");
    auto lineEnd = [&](std::size_t from) { return bytes.find("\r\n", from); };
    std::size_t end = lineEnd(0);
    std::string_view line = bytes.substr(0, end);
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
        return refused(400, "The request line is malformed.");
    head.method = line.substr(0, first);
    head.target = line.substr(first + 1, second - first - 1);
    head.version = line.substr(second + 1);
    bool targetFine =
        !head.target.empty() && std::all_of(head.target.begin(), head.target.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return u > 0x20 && u < 0x7f;
        });
    if (!isToken(head.method) || !targetFine ||
        (head.version != "HTTP/1.1" && head.version != "HTTP/1.0"))
        return refused(400, "The request line is malformed.");
    if (line.size() > 8192)
        return refused(414, "The address is too long.");
    for (std::size_t at = end + 2; at < bytes.size();) {
        end = lineEnd(at);
        line = bytes.substr(at, end - at);
        at = end + 2;
        if (line.empty())
            break;
        std::size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon);
        if (colon == std::string_view::npos || !isToken(name))
            return refused(400, "A header field is malformed.");
        std::string_view value = trimmed(line.substr(colon + 1));
        if (!isFieldValue(value))
            return refused(400, "A header field is malformed.");
        head.fields.emplace_back(name, value);
    }
    if (head.values("Host").size() != 1)
        return refused(400, "The request must name one host.");
    Framing f;
    auto lengths = head.values("Content-Length");
    auto codings = head.values("Transfer-Encoding");
    if (!codings.empty()) {
        if (!lengths.empty())
            return refused(400, "Content-Length and Transfer-Encoding together are ambiguous.");
        if (head.version == "HTTP/1.0")
            return refused(400, "HTTP/1.0 has no transfer codings.");
        if (codings.size() != 1)
            return refused(400, "The transfer codings are ambiguous.");
        std::string_view codingList = codings[0];
        std::size_t comma = codingList.rfind(',');
        std::string_view last =
            trimmed(comma == std::string_view::npos ? codingList : codingList.substr(comma + 1));
        if (!sameName(last, "chunked"))
            return refused(400, "A request body must end with the chunked coding.");
        if (comma != std::string_view::npos)
            return refused(501, "Only the chunked transfer coding is served.");
        f.chunked = true;
    } else if (!lengths.empty()) {
        auto length = decimal(lengths[0]);
        for (std::string_view other : lengths)
            if (!length || other != lengths[0])
                return refused(400, "The body's length is malformed or ambiguous.");
        f.length = *length;
    }
    auto expect = head.values("Expect");
    f.expectsContinue = expect.size() == 1 && sameName(expect[0], "100-continue");
    return f;
}

} // namespace

std::vector<std::string_view> RequestHead::values(std::string_view name) const {
    std::vector<std::string_view> found;
    for (const auto& [field, value] : fields)
        if (sameName(field, name))
            found.push_back(value);
    return found;
}

bool Connection::headComplete() {
    std::size_t from = std::max(offset, scanned >= 2 ? scanned - 2 : 0);
    bool found = pending.find("\n\r\n", from) != std::string::npos;
    scanned = pending.size();
    return found;
}

void Connection::compact() {
    pending.erase(0, offset);
    // A body's room goes back once it has been answered.
    if (pending.capacity() > (64u << 10))
        pending.shrink_to_fit();
    offset = 0;
    scanned = 0;
    headEnd = 0;
    messageEnd = 0;
    bodyRefused = false;
    continued = false;
    body = Body();
}

ConnectionLoop::ConnectionLoop(ConnectionLimits limits, Serve serve, BodyLimit bodyLimit)
    : limits_(std::move(limits)), serve_(std::move(serve)), bodyLimit_(std::move(bodyLimit)) {}

ConnectionLoop::~ConnectionLoop() {
    stop();
    for (int fd : {listener_, poller_, wake_})
        if (fd >= 0)
            ::close(fd);
}

void ConnectionLoop::start() {
    if (listener_ < 0)
        throw std::runtime_error("the server is not bound");
    poller_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (poller_ < 0 || wake_ < 0)
        throw std::runtime_error(std::string("cannot wait on connections: ") +
                                 std::strerror(errno));
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kListenerKey;
    ::epoll_ctl(poller_, EPOLL_CTL_ADD, listener_, &e);
    e.data.u64 = kWakeKey;
    ::epoll_ctl(poller_, EPOLL_CTL_ADD, wake_, &e);
    for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.workers); ++i)
        workers_.emplace_back([this] { work(); });
    loop_ = std::thread([this] { runLoop(); });
}

void ConnectionLoop::stop() {
    if (!loop_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    loop_.join();
    for (auto& worker : workers_)
        worker.join();
    workers_.clear();
}

void ConnectionLoop::promote(Connection& connection) {
    std::lock_guard lock(mutex_);
    if (!connection.page) {
        connection.page = true;
        --strangers_;
        ++pages_;
    }
}

// Under `mutex_`.
void ConnectionLoop::forget(std::shared_ptr<Connection> c) {
    hold(*c, 0);
    ::epoll_ctl(poller_, EPOLL_CTL_DEL, c->fd, nullptr);
    ::close(c->fd);
    c->fd = -1;
    if (connections_.erase(c->key))
        --(c->page ? pages_ : strangers_);
}

// Under `mutex_`: closes the idle connection of the kind that has waited longest.
bool ConnectionLoop::evictOldest(bool page, const Connection* spare) {
    std::shared_ptr<Connection> oldest;
    for (const auto& [key, c] : connections_)
        if (!c->working && c->page == page && c.get() != spare &&
            (!oldest || c->deadline < oldest->deadline))
            oldest = c;
    if (!oldest)
        return false;
    forget(oldest);
    return true;
}

// Under `mutex_`.
void ConnectionLoop::hand(const std::shared_ptr<Connection>& c) {
    ::epoll_ctl(poller_, EPOLL_CTL_DEL, c->fd, nullptr);
    c->working = true;
    queue_.push_back(c);
    queued_.notify_one();
}

// Under `mutex_`: the event loop waits on `c` again.
bool ConnectionLoop::watch(const std::shared_ptr<Connection>& c) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.u64 = c->key;
    return ::epoll_ctl(poller_, EPOLL_CTL_ADD, c->fd, &e) == 0;
}

// Under `mutex_`.
void ConnectionLoop::acceptSome(Clock::time_point now) {
    for (int i = 0; i < 64; ++i) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // No descriptor left: make room, or stop accepting for a moment rather than
                // spin on a listener that stays readable.
                if (!evictOldest(false)) {
                    accepting_ = false;
                    acceptAgain_ = now + 100ms;
                    epoll_event e{};
                    e.data.u64 = kListenerKey;
                    ::epoll_ctl(poller_, EPOLL_CTL_MOD, listener_, &e);
                }
            }
            return;
        }
        // At the bound the stranger that has waited longest makes room; when every one is
        // with a worker, the newcomer is turned away.
        if (strangers_ >= limits_.connections && !evictOldest(false)) {
            ::close(fd);
            continue;
        }
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->key = nextKey_++;
        c->deadline = now + limits_.headTimeout;
        if (!watch(c)) {
            ::close(fd);
            continue;
        }
        connections_.emplace(c->key, c);
        ++strangers_;
    }
}

// Under `mutex_`: counts `bytes` of bodies as held by `c`.
void ConnectionLoop::hold(Connection& c, std::size_t bytes) {
    heldBodyBytes_ = heldBodyBytes_ - c.heldBodyBytes + bytes;
    c.heldBodyBytes = bytes;
}

// Under `mutex_`: answers `status` itself and closes the connection once what the client still
// sends is read away, as after a refused upload.
void ConnectionLoop::refuse(const std::shared_ptr<Connection>& c, int status, std::string_view text,
                            Clock::time_point now) {
    const char* reason = status == 400   ? "Bad Request"
                         : status == 408 ? "Request Timeout"
                         : status == 414 ? "URI Too Long"
                         : status == 431 ? "Request Header Fields Too Large"
                         : status == 501 ? "Not Implemented"
                         : status == 503 ? "Service Unavailable"
                                         : "Refused";
    std::string body = std::string(text) + "\n";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n" +
                         limits_.answerHeaders + "\r\n" + body;
    (void)!::send(c->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c->fd, SHUT_WR);
    c->lingering = true;
    c->body = Connection::Body();
    hold(*c, 0);
    std::string().swap(c->pending);
    c->offset = 0;
    c->deadline = now + kLinger;
}

// Under `mutex_`: takes the request in `pending` as far as it has come. A whole head is parsed
// and framed; a request whose body is whole, or that has none the server takes, goes to a
// worker.
ConnectionLoop::Progress ConnectionLoop::advance(const std::shared_ptr<Connection>& c,
                                                 Clock::time_point now) {
    if (c->body.stage != Connection::Body::Stage::none)
        return readBody(c, now);
    // Empty lines before a request line are allowed and mean nothing.
    while (c->pending.compare(c->offset, 2, "\r\n") == 0)
        c->offset += 2;
    if (!c->headComplete()) {
        if (c->pending.size() - c->offset > limits_.headBytes) {
            refuse(c, 431, "The request's head is too large.", now);
            return Progress::refused;
        }
        return Progress::waiting;
    }
    std::size_t blank = c->pending.find("\n\r\n", c->offset);
    c->headEnd = blank + 3;
    if (c->headEnd - c->offset > limits_.headBytes) {
        refuse(c, 431, "The request's head is too large.", now);
        return Progress::refused;
    }
    RequestHead head;
    Framing framing =
        parseHead(std::string_view(c->pending).substr(c->offset, c->headEnd - c->offset), head);
    if (framing.refusal) {
        refuse(c, framing.refusal, framing.why, now);
        return Progress::refused;
    }
    c->messageEnd = c->headEnd;
    if (!framing.chunked && framing.length == 0) {
        hand(c);
        return Progress::handed;
    }
    std::size_t limit = bodyLimit_ ? bodyLimit_(head) : 0;
    // Not taken, or declared too long: the worker refuses it from its head.
    if (limit == 0 || (!framing.chunked && framing.length > limit)) {
        hand(c);
        return Progress::handed;
    }
    auto& body = c->body;
    body.stage =
        framing.chunked ? Connection::Body::Stage::chunkSize : Connection::Body::Stage::length;
    body.at = c->headEnd;
    body.remaining = framing.length;
    body.limit = limit;
    body.started = now;
    if (framing.expectsContinue) {
        static const char goOn[] = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)!::send(c->fd, goOn, sizeof goOn - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        c->continued = true;
    }
    return readBody(c, now);
}

// Under `mutex_`: goes on with the body as far as `pending` holds it.
ConnectionLoop::Progress ConnectionLoop::readBody(const std::shared_ptr<Connection>& c,
                                                  Clock::time_point now) {
    using Stage = Connection::Body::Stage;
    auto& body = c->body;
    const std::string& p = c->pending;
    auto malformed = [&] {
        refuse(c, 400, "The chunked body is malformed.", now);
        return Progress::refused;
    };
    while (body.at < p.size()) {
        std::size_t available = p.size() - body.at;
        if (body.stage == Stage::length || body.stage == Stage::chunkData) {
            std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(available, body.remaining));
            body.at += n;
            body.remaining -= n;
            if (body.stage == Stage::chunkData)
                body.content += n;
            if (body.remaining > 0)
                break;
            if (body.stage == Stage::length) {
                body.stage = Stage::none;
                break;
            }
            body.stage = Stage::chunkEnd;
            continue;
        }
        std::size_t end = p.find("\r\n", body.at);
        if (end == std::string::npos) {
            if (available > kChunkLineBytes)
                return malformed();
            break;
        }
        std::string_view line = std::string_view(p).substr(body.at, end - body.at);
        body.at = end + 2;
        if (body.stage == Stage::chunkEnd || body.stage == Stage::lastChunkEnd) {
            // What follows a chunk is its CRLF; after the last, no trailer fields.
            if (!line.empty())
                return malformed();
            if (body.stage == Stage::lastChunkEnd) {
                body.stage = Stage::none;
                break;
            }
            body.stage = Stage::chunkSize;
            continue;
        }
        std::size_t digits = 0;
        std::uint64_t size = 0;
        for (int d; digits < line.size() && (d = foundation::hexDigitValue(line[digits])) >= 0;
             ++digits) {
            if (digits == 15)
                return malformed();
            size = size * 16 + static_cast<std::uint64_t>(d);
        }
        std::string_view rest = trimmed(line.substr(digits));
        if (digits == 0 || (!rest.empty() && rest.front() != ';') || !isFieldValue(rest))
            return malformed();
        if (size == 0) {
            body.stage = Stage::lastChunkEnd;
        } else {
            body.stage = Stage::chunkData;
            body.remaining = size;
        }
    }
    // Bodies held at once are bounded too, whichever connections hold them.
    hold(*c, p.size() - c->headEnd);
    if (heldBodyBytes_ > limits_.heldBodyBytes) {
        refuse(c, 503, "Too many requests are arriving at once; try again.", now);
        return Progress::refused;
    }
    std::size_t wire = body.at - c->headEnd;
    bool over = body.content + (body.stage == Stage::chunkData ? body.remaining : 0) > body.limit ||
                wire > wireBound(body.limit);
    if (over) {
        // The worker says so, in the words of the route; nothing of the body goes with it.
        body = Connection::Body();
        c->bodyRefused = true;
        c->messageEnd = c->headEnd;
        hand(c);
        return Progress::handed;
    }
    if (body.stage == Stage::none) {
        c->messageEnd = body.at;
        hand(c);
        return Progress::handed;
    }
    // A minimum rate after a grace, and a deadline for the whole.
    auto received = std::chrono::microseconds(static_cast<long long>(
        static_cast<double>(p.size() - c->headEnd) * 1e6 /
        static_cast<double>(std::max<std::size_t>(1, limits_.minimumBodyRate))));
    c->deadline = std::min(body.started + limits_.bodyTimeout,
                           body.started + limits_.headTimeout +
                               std::chrono::duration_cast<Clock::duration>(received));
    return Progress::waiting;
}

// Under `mutex_`: reads what has come (as much as the request may still need) and goes on
// with it.
void ConnectionLoop::readRequest(const std::shared_ptr<Connection>& c, Clock::time_point now) {
    char buffer[16 * 1024];
    bool ended = false;
    std::size_t readNow = 0;
    for (;;) {
        bool inBody = c->body.stage != Connection::Body::Stage::none;
        std::size_t room = inBody ? wireBound(c->body.limit) + 1 : limits_.headBytes + 1;
        std::size_t held = c->pending.size() - (inBody ? c->headEnd : c->offset);
        if (held > room || readNow >= kBodyBytesPerWake)
            break;
        ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            c->pending.append(buffer, static_cast<std::size_t>(n));
            readNow += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    Progress progress = advance(c, now);
    if (progress == Progress::waiting && ended)
        forget(c);
}

int ConnectionLoop::nextTimeout() {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    auto soonest = now + 1s;
    for (const auto& [key, c] : connections_)
        if (!c->working)
            soonest = std::min(soonest, c->deadline);
    if (!accepting_)
        soonest = std::min(soonest, acceptAgain_);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count();
    return static_cast<int>(std::max<long long>(0, wait) + 1);
}

void ConnectionLoop::runLoop() {
    epoll_event events[64];
    for (;;) {
        int n = ::epoll_wait(poller_, events, 64, nextTimeout());
        if (n < 0 && errno != EINTR)
            break;
        std::lock_guard lock(mutex_);
        if (stopping_)
            break;
        auto now = Clock::now();
        for (int i = 0; i < n; ++i) {
            std::uint64_t key = events[i].data.u64;
            if (key == kListenerKey) {
                acceptSome(now);
            } else if (key == kWakeKey) {
                std::uint64_t value;
                (void)!::read(wake_, &value, sizeof value);
            } else {
                auto it = connections_.find(key);
                if (it == connections_.end() || it->second->working)
                    continue;
                if (!it->second->lingering)
                    readRequest(it->second, now);
                else if (!readAway(it->second->fd, kReadsPerWake))
                    forget(it->second);
            }
        }
        // A connection that has not sent its head in time goes; one whose body is too slow is
        // told so first.
        std::vector<std::shared_ptr<Connection>> late;
        for (const auto& [key, c] : connections_)
            if (!c->working && c->deadline <= now)
                late.push_back(c);
        for (const auto& c : late) {
            if (c->body.stage != Connection::Body::Stage::none)
                refuse(c, 408, "The request's body came too slowly.", now);
            else
                forget(c);
        }
        if (!accepting_ && now >= acceptAgain_) {
            accepting_ = true;
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = kListenerKey;
            ::epoll_ctl(poller_, EPOLL_CTL_MOD, listener_, &e);
        }
    }
    std::lock_guard lock(mutex_);
    ::close(listener_);
    listener_ = -1;
    std::vector<std::shared_ptr<Connection>> idle;
    for (const auto& [key, c] : connections_)
        if (!c->working)
            idle.push_back(c);
    for (const auto& c : idle)
        forget(c);
}

void ConnectionLoop::finish(const std::shared_ptr<Connection>& c, bool linger) {
    // The answer is out: say so, and read what is still coming so that the client sees the
    // answer rather than a reset. A refused upload may go on for long: the event loop reads
    // it away, holding no worker, until the client stops or the deadline passes.
    ::shutdown(c->fd, SHUT_WR);
    bool open = readAway(c->fd, kReadsBeforeClose);
    std::lock_guard lock(mutex_);
    if (open && linger && !stopping_) {
        c->working = false;
        c->lingering = true;
        hold(*c, 0);
        std::string().swap(c->pending);
        c->offset = 0;
        c->deadline = Clock::now() + kLinger;
        if (watch(c))
            return;
    }
    forget(c);
}

void ConnectionLoop::work() {
    for (;;) {
        std::shared_ptr<Connection> c;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            c = std::move(queue_.front());
            queue_.pop_front();
        }
        AfterExchange after = serve_(c);
        // What follows the request is the next one, whatever the worker read of this one.
        c->offset = c->messageEnd;
        c->compact();
        if (after != AfterExchange::keep || ++c->requests >= limits_.requestsPerConnection) {
            finish(c, after == AfterExchange::linger);
            continue;
        }
        std::unique_lock lock(mutex_);
        hold(*c, 0);
        if (stopping_) {
            lock.unlock();
            finish(c, false);
            continue;
        }
        c->working = false;
        c->deadline = Clock::now() + limits_.headTimeout;
        if (c->page && pages_ > limits_.pageConnections && !evictOldest(true, c.get())) {
            forget(c);
            continue;
        }
        if (advance(c, Clock::now()) != Progress::handed && !watch(c))
            forget(c);
    }
}

} // namespace ui::browser
