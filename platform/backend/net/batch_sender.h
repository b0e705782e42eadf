// The queue behind both analytics clients: records are queued without waiting and sent in
// batches from one background thread; what cannot be queued or sent is dropped and counted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace net {

/// Limits of one sender.
struct BatchOptions {
    /// Records held at most; a record arriving at a full queue is dropped.
    std::size_t maxQueued = 1000;
    /// Records sent together at most.
    std::size_t maxBatch = 50;
    /// How long the first queued record waits for a batch to fill before it is sent anyway.
    std::chrono::milliseconds interval{10'000};
};

/// What became of the records offered so far.
struct BatchStats {
    /// Records queued.
    std::uint64_t queued = 0;
    /// Queued records whose batch was delivered.
    std::uint64_t sent = 0;
    /// Records refused (queue full, client not set up) or lost (send failed, sender stopped).
    std::uint64_t dropped = 0;
};

/// Queues JSON records and hands them in batches to a send function on a thread of its own.
///
/// The send function gets up to `maxBatch` records in the order they were queued and throws when
/// the batch was not delivered; a failed batch is dropped, not retried, so an unreachable service
/// costs one time-out per batch and never a growing backlog.
///
/// THREAD-SAFETY: every method may be called from any thread; `enqueue` only takes a short lock,
/// never waits for the network. The thread starts with the first record. The destructor waits for
/// a send in progress, drops what is still queued and joins the thread; `flush` first to deliver.
class BatchSender {
public:
    /// Delivers one batch or throws.
    using Send = std::function<void(std::vector<nlohmann::json>& batch)>;

    BatchSender(Send send, BatchOptions options);
    ~BatchSender();
    BatchSender(const BatchSender&) = delete;
    BatchSender& operator=(const BatchSender&) = delete;

    /// Queues one record; returns false, counting it as dropped, when the queue is full.
    bool enqueue(nlohmann::json record);
    /// Counts a record that the caller refused before queueing (for example: nowhere to send).
    void countDropped(std::uint64_t count = 1);
    /// Sends everything queued before the call without waiting for a batch to fill, and waits up
    /// to `timeout` for it to be sent or dropped. True when it all was; false on time-out, and at
    /// once when called from the send function's own thread.
    bool flush(std::chrono::milliseconds timeout);
    /// The counts so far.
    BatchStats stats() const;

private:
    void run();

    Send send_;
    BatchOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable progress_;
    struct Queued {
        std::chrono::steady_clock::time_point at;
        nlohmann::json record;
    };
    std::deque<Queued> queue_;
    BatchStats stats_;
    std::uint64_t finished_ = 0;  // queued records whose fate is known, in queue order
    std::uint64_t flushUpTo_ = 0; // records queued before the latest flush request
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace net
