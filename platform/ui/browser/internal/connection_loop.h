// The page server's connections: one thread waits on every idle connection at once (epoll) and
// reads whole requests, head and body; only a connection whose request is whole goes to a
// worker, so connections that send nothing, or a byte now and then, hold no thread and are
// closed when their few seconds are up. The loop decides the framing itself (RFC 9112): a head
// whose request line, fields or body length are in any doubt gets one 400 and the connection
// closes, and a worker sees exactly the bytes of one request. A body must come at a minimum rate
// and whole within a deadline; how much of one is taken is the `BodyLimit` callback's answer.
// The number of connections is bounded, with room kept for those that already carried the page's
// own requests. What a request means is the worker's `Serve` callback's business.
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
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ui::browser {

using ConnectionClock = std::chrono::steady_clock;

/// A request head as the event loop parsed it: views into the connection's bytes, valid during
/// the call they are passed to.
struct RequestHead {
    std::string_view method;
    std::string_view target;
    std::string_view version;
    /// Every field line, names as sent, values without the whitespace around them.
    std::vector<std::pair<std::string_view, std::string_view>> fields;

    /// The values of every field line named `name` (case-insensitive), in order.
    std::vector<std::string_view> values(std::string_view name) const;
};

/// One connection, idle (its next request awaited by the event loop) or with a worker.
struct Connection {
    int fd = -1;
    std::uint64_t key = 0;
    /// Bytes read and not yet parsed start at `offset`.
    std::string pending;
    std::size_t offset = 0;
    /// Where the search for the head's end goes on.
    std::size_t scanned = 0;
    /// The request being read: its head ends at `headEnd`, and, once it is whole, its body at
    /// `messageEnd` (all offsets into `pending`). A worker reads no further than `messageEnd`.
    std::size_t headEnd = 0;
    std::size_t messageEnd = 0;
    ConnectionClock::time_point deadline;
    std::size_t requests = 0;
    /// It carried a request of the session.
    bool page = false;
    bool working = false;
    /// Answered and half-closed: what still comes is read and dropped until the client stops or
    /// the deadline passes.
    bool lingering = false;
    /// The body went past what the server takes for it: the worker refuses the request, having
    /// none of the body.
    bool bodyRefused = false;
    /// "100 Continue" went out already, from the event loop.
    bool continued = false;
    /// Bytes of the body being read or answered, as the loop counts them.
    std::size_t heldBodyBytes = 0;

    /// The body being read on the event loop.
    struct Body {
        enum class Stage { none, length, chunkSize, chunkData, chunkEnd, lastChunkEnd };
        Stage stage = Stage::none;
        /// Where parsing goes on, in `pending`.
        std::size_t at = 0;
        /// Bytes of the whole body (length) or of the current chunk still to come.
        std::uint64_t remaining = 0;
        /// Content bytes so far (without the chunked coding).
        std::uint64_t content = 0;
        std::size_t limit = 0;
        ConnectionClock::time_point started;
    } body;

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
    /// A body must arrive at this average rate at least (bytes a second), after a grace of
    /// `headTimeout` from the end of its head...
    std::size_t minimumBodyRate = 64 * 1024;
    /// ... and whole within this time, however fast; else 408 and the connection closes.
    std::chrono::milliseconds bodyTimeout{120000};
    /// Bytes of bodies held at once over every connection, being read or answered; a body that
    /// would go past it is refused (503).
    std::size_t heldBodyBytes = 256u << 20;
    /// Header lines ("Name: value\r\n") added to the answers the event loop gives itself.
    std::string answerHeaders;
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
    /// Answers the request that is whole on `connection`, on a worker.
    using Serve = std::function<AfterExchange(const std::shared_ptr<Connection>&)>;
    /// The most content bytes of a body the server takes for the request of `head`; 0 takes
    /// none, and the worker meets the request with its head alone (to refuse it). Called under
    /// the loop's lock (on the event loop, or on a worker for a request that came right behind
    /// another), so it must be quick.
    using BodyLimit = std::function<std::size_t(const RequestHead& head)>;

    ConnectionLoop(ConnectionLimits limits, Serve serve, BodyLimit bodyLimit);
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
    // Takes its own reference: the caller's may be the map's, which erasing it destroys.
    void forget(std::shared_ptr<Connection> c);
    bool evictOldest(bool page, const Connection* spare = nullptr);
    void hand(const std::shared_ptr<Connection>& c);
    bool watch(const std::shared_ptr<Connection>& c);
    void acceptSome(ConnectionClock::time_point now);
    // What `advance` left a connection at.
    enum class Progress { handed, waiting, refused };
    Progress advance(const std::shared_ptr<Connection>& c, ConnectionClock::time_point now);
    Progress startBody(const std::shared_ptr<Connection>& c, ConnectionClock::time_point now);
    Progress readBody(const std::shared_ptr<Connection>& c, ConnectionClock::time_point now);
    void hold(Connection& c, std::size_t bytes);
    void refuse(const std::shared_ptr<Connection>& c, int status, std::string_view text,
                ConnectionClock::time_point now);
    void readRequest(const std::shared_ptr<Connection>& c, ConnectionClock::time_point now);
    int nextTimeout();
    void runLoop();
    void finish(const std::shared_ptr<Connection>& c, bool linger);
    void work();

    ConnectionLimits limits_;
    Serve serve_;
    BodyLimit bodyLimit_;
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
    std::size_t heldBodyBytes_ = 0;
    bool stopping_ = false;
    bool accepting_ = true;
    ConnectionClock::time_point acceptAgain_;
};

} // namespace ui::browser
