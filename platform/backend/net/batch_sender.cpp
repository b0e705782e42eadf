#include "platform/backend/net/batch_sender.h"

#include <algorithm>
#include <cassert>

namespace net {

BatchSender::BatchSender(Send send, BatchOptions options)
    : send_(std::move(send)), options_(options) {
    assert(send_ && "a batch sender needs a send function");
    options_.maxQueued = std::max<std::size_t>(1, options_.maxQueued);
    options_.maxBatch = std::max<std::size_t>(1, options_.maxBatch);
}

BatchSender::~BatchSender() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable())
        thread.join();
}

bool BatchSender::enqueue(nlohmann::json record) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= options_.maxQueued) {
            ++stats_.dropped;
            return false;
        }
        queue_.push_back({std::chrono::steady_clock::now(), std::move(record)});
        ++stats_.queued;
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        if (queue_.size() < options_.maxBatch)
            return true;
    }
    wake_.notify_one();
    return true;
}

void BatchSender::countDropped(std::uint64_t count) {
    std::lock_guard lock(mutex_);
    stats_.dropped += count;
}

bool BatchSender::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
        return false;
    // Records leave the queue in order, so "the first `target` records are settled" is a count.
    const std::uint64_t target = stats_.queued;
    flushUpTo_ = std::max(flushUpTo_, target);
    wake_.notify_one();
    return progress_.wait_for(lock, timeout, [&] { return finished_ >= target; });
}

BatchStats BatchSender::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

void BatchSender::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        } else {
            // A batch goes when it is full, when a flush asks for it, or when its oldest record
            // has waited the interval.
            wake_.wait_until(lock, queue_.front().at + options_.interval, [&] {
                return stopping_ || queue_.size() >= options_.maxBatch || finished_ < flushUpTo_;
            });
        }
        if (stopping_)
            break;
        if (queue_.empty())
            continue;

        const std::size_t count = std::min(options_.maxBatch, queue_.size());
        std::vector<nlohmann::json> batch;
        batch.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            batch.push_back(std::move(queue_.front().record));
            queue_.pop_front();
        }

        lock.unlock();
        bool delivered = false;
        try {
            send_(batch);
            delivered = true;
        } catch (...) {
            // A batch the service did not take is lost; the count says so.
        }
        lock.lock();
        (delivered ? stats_.sent : stats_.dropped) += count;
        finished_ += count;
        progress_.notify_all();
    }
    // Stopping: what is still queued will never be sent.
    stats_.dropped += queue_.size();
    finished_ += queue_.size();
    queue_.clear();
    progress_.notify_all();
}

} // namespace net
