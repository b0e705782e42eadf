// Subjects fed and subscribed from several threads at once. Meant to run under the thread
// sanitizer too; each test checks an outcome, not a timing.
#include "platform/combine/combine.h"
#include "platform/concurrency/main_executor.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(ThreadingTest, ConcurrentSendsAreAllDeliveredOnTheSendingThreads) {
    constexpr int kThreads = 4;
    constexpr int kSendsPerThread = 2000;
    combine::PassthroughSubject<int> subject;
    std::atomic<long> sum{0};
    std::atomic<int> onSenderThread{0};
    thread_local int sendingThreadMark = 0;
    auto handle = subject.map([](int v) { return v + 1; }).sink([&](int v) {
        sum += v;
        if (sendingThreadMark == 1)
            ++onSenderThread;
    });

    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&] {
            sendingThreadMark = 1;
            for (int i = 0; i < kSendsPerThread; ++i)
                subject.send(i);
        });
    for (auto& s : senders)
        s.join();

    const long perThread = static_cast<long>(kSendsPerThread) * (kSendsPerThread + 1) / 2;
    EXPECT_EQ(sum.load(), kThreads * perThread);
    EXPECT_EQ(onSenderThread.load(), kThreads * kSendsPerThread);
}

TEST(ThreadingTest, SubscriberJoiningDuringSendsSeesCurrentValueFirstThenIncreasingValues) {
    // One sender counts up while the test thread keeps subscribing: each subscriber must see a
    // strictly increasing run that ends at the last value, whatever the interleaving.
    constexpr int kLast = 20000;
    combine::CurrentValueSubject<int> subject(0);
    struct Subscriber {
        std::mutex mutex;
        std::vector<int> values;
        combine::AnyCancellable handle;
    };
    std::vector<std::unique_ptr<Subscriber>> subscribers;

    std::atomic<bool> started{false};
    std::thread sender([&] {
        started = true;
        for (int i = 1; i <= kLast; ++i)
            subject.send(i);
    });
    while (!started)
        std::this_thread::yield();
    for (int n = 0; n < 200; ++n) {
        auto s = std::make_unique<Subscriber>();
        auto* raw = s.get();
        s->handle = subject.sink([raw](int v) {
            std::lock_guard lock(raw->mutex);
            raw->values.push_back(v);
        });
        subscribers.push_back(std::move(s));
    }
    sender.join();

    for (const auto& s : subscribers) {
        std::lock_guard lock(s->mutex);
        ASSERT_FALSE(s->values.empty());
        for (std::size_t i = 1; i < s->values.size(); ++i)
            ASSERT_LT(s->values[i - 1], s->values[i]) << "at index " << i;
        EXPECT_EQ(s->values.back(), kLast);
    }
}

TEST(ThreadingTest, SubscribingAndCancellingWhileOthersSendIsSafe) {
    // A subscriber that joins mid-stream catches up on its own thread, so the senders send a
    // bounded number of values rather than until told to stop.
    constexpr int kSendsPerThread = 20000;
    combine::CurrentValueSubject<int> subject(0);
    auto merged = subject.merge(subject.map([](int v) { return -v; })).removeDuplicates();
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t)
        senders.emplace_back([&] {
            for (int i = 1; i <= kSendsPerThread; ++i)
                subject.send(i);
        });

    std::atomic<int> delivered{0};
    std::thread churn([&] {
        for (int n = 0; n < 500; ++n) {
            auto handle = merged.sink([&](int) { ++delivered; });
            if (n % 2)
                handle.cancel();
        }
    });
    // Handles made here and destroyed on another thread, while the senders keep going.
    std::vector<combine::AnyCancellable> handed;
    for (int n = 0; n < 500; ++n)
        handed.push_back(subject.sink([&delivered](int) { ++delivered; }));
    std::thread destroyer([handed = std::move(handed)]() mutable { handed.clear(); });
    destroyer.join();
    churn.join();
    for (auto& s : senders)
        s.join();

    // Every subscription is gone: nothing may arrive any more.
    const int before = delivered.load();
    subject.send(-1);
    EXPECT_EQ(delivered.load(), before);
}

TEST(ThreadingTest, ValuesSentFromWorkersArriveOnTheMainExecutorWhenDrained) {
    concurrency::MainExecutor main;
    main.bindToCurrentThread();
    combine::PassthroughSubject<int> subject;
    std::vector<int> seen; // touched only on this thread, by the drain
    bool allOnMain = true;
    auto handle = subject.receiveOn(main).sink([&](int v) {
        seen.push_back(v);
        allOnMain = allOnMain && main.isCurrent();
    });
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            subject.send(i);
    });
    worker.join();
    EXPECT_TRUE(seen.empty());
    main.drain();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(allOnMain);
}

} // namespace
