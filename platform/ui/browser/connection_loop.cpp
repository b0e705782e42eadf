#include "platform/ui/browser/connection_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

} // namespace

bool Connection::headComplete() {
    std::size_t from = std::max(offset, scanned >= 2 ? scanned - 2 : 0);
    bool found = pending.find("\n\r\n", from) != std::string::npos;
    scanned = pending.size();
    return found;
}

void Connection::compact() {
    pending.erase(0, offset);
    offset = 0;
    scanned = 0;
}

ConnectionLoop::ConnectionLoop(ConnectionLimits limits, Serve serve)
    : limits_(limits), serve_(std::move(serve)) {}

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
void ConnectionLoop::forget(const std::shared_ptr<Connection>& c) {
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

// Under `mutex_`.
void ConnectionLoop::readHead(const std::shared_ptr<Connection>& c) {
    char buffer[16 * 1024];
    bool ended = false;
    while (c->pending.size() - c->offset <= limits_.headBytes) {
        ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            c->pending.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    if (c->headComplete()) {
        hand(c);
        return;
    }
    if (!ended && c->pending.size() - c->offset > limits_.headBytes) {
        static const char refusal[] =
            "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
            "Content-Length: 0\r\n\r\n";
        (void)!::send(c->fd, refusal, sizeof refusal - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ended = true;
    }
    if (ended)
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
                    readHead(it->second);
                else if (!readAway(it->second->fd, kReadsPerWake))
                    forget(it->second);
            }
        }
        // A connection that has not sent its head in time goes.
        std::vector<std::shared_ptr<Connection>> late;
        for (const auto& [key, c] : connections_)
            if (!c->working && c->deadline <= now)
                late.push_back(c);
        for (const auto& c : late)
            forget(c);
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
        c->compact();
        if (after != AfterExchange::keep || ++c->requests >= limits_.requestsPerConnection) {
            finish(c, after == AfterExchange::linger);
            continue;
        }
        std::unique_lock lock(mutex_);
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
        if (c->headComplete()) {
            hand(c);
            continue;
        }
        if (!watch(c))
            forget(c);
    }
}

} // namespace ui::browser
