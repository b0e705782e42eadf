/*
 * Checks the queueing rules of the batch sender with a fake send function in place of a network.
 * Records pass from enqueue() into a bounded queue, and the sender's thread hands them over in
 * batches. The fake can block or throw on that thread, which lets a test fix the moment at which a
 * batch is in flight before it fills the queue or flushes. Tests that hold the fake must release
 * it before expecting a flush to succeed.
 */
#include "platform/backend/net/batch_sender.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// Records the batches it is given; can hold the sender thread inside a send until released.
class RecordingSend {
public:
    // Runs on the sender's thread. It announces its entry before blocking, so a test can tell that
    // a batch has left the queue, and the wait gives up the mutex so that release() can get in.
    void operator()(std::vector<nlohmann::json>& batch) {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        // Thrown before the batch is recorded, so batches() lists successful sends alone.
        if (failing_)
            throw std::runtime_error("service down");
        batches_.push_back(batch);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void fail() {
        std::lock_guard lock(mutex_);
        failing_ = true;
    }
    void waitUntilEntered(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    std::vector<std::vector<nlohmann::json>> batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool failing_ = false;
    int entered_ = 0;
    std::vector<std::vector<nlohmann::json>> batches_;
};

net::BatchOptions options(std::size_t maxQueued, std::size_t maxBatch) {
    net::BatchOptions result;
    result.maxQueued = maxQueued;
    result.maxBatch = maxBatch;
    result.interval = 1h; // only full batches and flushes send
    return result;
}

TEST(BatchSender, SendsFullBatchesInOrderAndTheRestOnFlush) {
    RecordingSend send;
    // The lambda passes send by reference because its mutex makes it uncopyable. Being declared
    // first, send also outlives the sender's thread.
    net::BatchSender sender([&](auto& batch) { send(batch); }, options(100, 2));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(sender.enqueue(i));
    ASSERT_TRUE(sender.flush(5s));

    std::vector<int> order;
    std::vector<std::size_t> sizes;
    for (const auto& batch : send.batches()) {
        sizes.push_back(batch.size());
        for (const auto& record : batch)
            order.push_back(record.get<int>());
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // Five records with a batch size of two leave as 2 + 2, and the flush pushes out the last one.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
    const net::BatchStats stats = sender.stats();
    EXPECT_EQ(stats.queued, 5u);
    EXPECT_EQ(stats.sent, 5u);
    EXPECT_EQ(stats.dropped, 0u);
}

TEST(BatchSender, AFullQueueDropsAndCountsWithoutWaiting) {
    RecordingSend send;
    send.hold();
    net::BatchSender sender([&](auto& batch) { send(batch); }, options(2, 1));
    EXPECT_TRUE(sender.enqueue(0));
    send.waitUntilEntered(1); // record 0 is in flight, held
    // The record in flight no longer takes up queue space, so two more fit and the fourth is
    // refused; 1 + 2 are sent in the end.
    EXPECT_TRUE(sender.enqueue(1));
    EXPECT_TRUE(sender.enqueue(2));
    EXPECT_FALSE(sender.enqueue(3)) << "the queue holds two";
    EXPECT_EQ(sender.stats().dropped, 1u);
    send.release();
    ASSERT_TRUE(sender.flush(5s));
    EXPECT_EQ(sender.stats().sent, 3u);
}

TEST(BatchSender, FailedBatchesAreDroppedNotRetried) {
    RecordingSend send;
    send.fail();
    net::BatchSender sender([&](auto& batch) { send(batch); }, options(100, 3));
    // The first three fill a batch and the fourth leaves by the flush. Both sends throw, giving 3
    // + 1 = 4 dropped.
    for (int i = 0; i < 4; ++i)
        sender.enqueue(i);
    ASSERT_TRUE(sender.flush(5s));
    const net::BatchStats stats = sender.stats();
    EXPECT_EQ(stats.sent, 0u);
    EXPECT_EQ(stats.dropped, 4u);
    EXPECT_TRUE(send.batches().empty());
}

TEST(BatchSender, FlushGivesUpWhileASendHangsAndSucceedsOnceItEnds) {
    RecordingSend send;
    send.hold();
    net::BatchSender sender([&](auto& batch) { send(batch); }, options(100, 1));
    sender.enqueue(0);
    send.waitUntilEntered(1);
    sender.enqueue(1);
    // Giving up discards nothing: record 0 is still in the send and record 1 still queued, and
    // both count as sent later.
    EXPECT_FALSE(sender.flush(50ms));
    send.release();
    EXPECT_TRUE(sender.flush(5s));
    EXPECT_EQ(sender.stats().sent, 2u);
}

} // namespace
