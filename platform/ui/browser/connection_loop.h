// The page server's connections: one thread waits on every idle connection at once (epoll) and
// reads request heads; only a connection whose head is whole goes to a worker, so connections
// that send nothing, or a byte now and then, hold no thread and are closed when their few seconds
// are up. The number of connections is bounded, with room kept for those that already carried
// the page's own requests. What a request means is the worker's `Serve` callback's business.
//
// Private to the browser host; only its .cpp files include this header.
//
// THREAD-SAFETY: `listen`, `start` and `stop` from one thread (stop may come from any);
// `promote` from the workers, inside `Serve`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ui::browser {

using ConnectionClock = std::chrono::steady_clock;

/// One connection, idle (its next head awaited by the event loop) or with a worker.
struct Connection {
    int fd = -1;
    std::uint64_t key = 0;
    /// Bytes read and not yet parsed start at `offset`.
    std::string pending;
    std::size_t offset = 0;
    /// Where the search for the head's end goes on.
    std::size_t scanned = 0;
    ConnectionClock::time_point deadline;
    std::size_t requests = 0;
    /// It carried a request of the session.
    bool page = false;
    bool working = false;
    /// Answered and half-closed: what still comes is read and dropped until the client stops or
    /// the deadline passes.
    bool lingering = false;

    bool headComplete();
    void compact();
};

struct ConnectionLimits {
    /// The time a connection has to send a request head, from its opening or its last answer.
    std::chrono::milliseconds headTimeout{5000};
    /// Connections open at once that have not carried a request of the page's session yet.
    std::size_t connections = 256;
    /// Connections kept for those that have.
    std::size_t pageConnections = 32;
    std::size_t workers = 16;
    /// A head larger than this is refused (431).
    std::size_t headBytes = 64 * 1024;
    /// Requests on one connection before it is closed.
    std::size_t requestsPerConnection = 100;
};

/// What a worker's exchange leaves of its connection.
enum class AfterExchange {
    /// Open for the next request.
    keep,
    close,
    /// Closed after what the client still sends is read away (a refused upload).
    linger,
};

class ConnectionLoop {
public:
    /// Answers the request whose head is whole on `connection`, on a worker.
    using Serve = std::function<AfterExchange(const std::shared_ptr<Connection>&)>;

    ConnectionLoop(ConnectionLimits limits, Serve serve);
    ~ConnectionLoop();
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    /// Takes over `listener`: a bound, listening, non-blocking socket.
    void listen(int listener) { listener_ = listener; }
    /// The listening socket, or -1 once the loop has ended.
    int listener() const { return listener_; }
    /// Starts the event loop and the workers. Throws std::runtime_error.
    void start();
    /// Stops accepting, lets requests with a worker finish, and joins the threads.
    void stop();
    /// Counts `connection` among those that carried the page's own requests.
    void promote(Connection& connection);

private:
    void forget(const std::shared_ptr<Connection>& c);
    bool evictOldest(bool page, const Connection* spare = nullptr);
    void hand(const std::shared_ptr<Connection>& c);
    bool watch(const std::shared_ptr<Connection>& c);
    void acceptSome(ConnectionClock::time_point now);
    void readHead(const std::shared_ptr<Connection>& c);
    int nextTimeout();
    void runLoop();
    void finish(const std::shared_ptr<Connection>& c, bool linger);
    void work();

    ConnectionLimits limits_;
    Serve serve_;
    int listener_ = -1;
    int poller_ = -1;
    int wake_ = -1;
    std::thread loop_;
    std::vector<std::thread> workers_;

    // Everything below, shared by the event loop and the workers.
    std::mutex mutex_;
    std::condition_variable queued_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections_;
    std::deque<std::shared_ptr<Connection>> queue_;
    std::uint64_t nextKey_ = 2;
    // Open connections of each kind, with a worker or not.
    std::size_t strangers_ = 0;
    std::size_t pages_ = 0;
    bool stopping_ = false;
    bool accepting_ = true;
    ConnectionClock::time_point acceptAgain_;
};

} // namespace ui::browser
