/*
 * Exercises the stream types: how subjects hand values to sinks, how operators transform, filter
 * and merge them, and how subscriptions end. A value travels from `send` through the operators to
 * the sink's callback on the spot, unless `receiveOn` queues it until the executor is drained. The
 * AnyCancellable that `sink` returns owns the subscription, so a test holds it for as long as
 * values should arrive. Later tests cancel, destroy or send from inside a running callback.
 */
#include "platform/combine/publisher.h"
#include "platform/combine/subject.h"
#include "platform/concurrency/main_executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The callback holds a pointer to this object, so a recorder must not move and must outlive its
// subscription. Tests declare it before the handle, which is therefore destroyed first.
template <typename T>
struct Recorder {
    std::vector<T> values;
    auto callback() {
        return [this](const T& v) { values.push_back(v); };
    }
};

TEST(CurrentValueSubjectTest, DeliversCurrentValueFirstThenEverySend) {
    combine::CurrentValueSubject<int> subject(1);
    Recorder<int> early;
    auto earlyHandle = subject.sink(early.callback());
    subject.send(2);
    subject.send(2); // unchanged values are delivered too
    Recorder<int> late;
    auto lateHandle = subject.sink(late.callback());
    subject.send(3);

    EXPECT_THAT(early.values, ElementsAre(1, 2, 2, 3));
    // The late sink starts with 2, the value current when it joined, and gets no earlier history.
    EXPECT_THAT(late.values, ElementsAre(2, 3));
    EXPECT_EQ(subject.value(), 3);
}

TEST(PassthroughSubjectTest, DoesNotReplayEarlierValues) {
    combine::PassthroughSubject<int> subject;
    subject.send(1);
    Recorder<int> recorder;
    auto handle = subject.sink(recorder.callback());
    subject.send(2);
    subject.send(3);
    EXPECT_THAT(recorder.values, ElementsAre(2, 3));
}

TEST(PassthroughSubjectTest, CopiesShareOneSubject) {
    combine::PassthroughSubject<int> subject;
    Recorder<int> recorder;
    auto handle = subject.sink(recorder.callback());
    auto copy = subject;
    copy.send(7);
    combine::Publisher<int> erased = subject.eraseToAnyPublisher();
    Recorder<int> viaErased;
    auto erasedHandle = erased.sink(viaErased.callback());
    subject.send(8);
    // The 7 went in through the copy and still reached a sink made on the original. The erased
    // sink joined after it and so sees just the 8.
    EXPECT_THAT(recorder.values, ElementsAre(7, 8));
    EXPECT_THAT(viaErased.values, ElementsAre(8));
    EXPECT_TRUE(erased == subject) << "an erased subject is still the same stream";
    // Equality is by identity: two separate subjects of the same type differ.
    EXPECT_FALSE(combine::PassthroughSubject<int>() == subject);
}

TEST(PublisherTest, DefaultPublisherNeverDelivers) {
    combine::Publisher<int> never;
    Recorder<int> recorder;
    auto handle = never.map([](int v) { return v + 1; }).sink(recorder.callback());
    EXPECT_THAT(recorder.values, IsEmpty());
}

TEST(PublisherTest, MapTransformsEachValueAndMayChangeType) {
    combine::CurrentValueSubject<int> subject(1);
    Recorder<std::string> recorder;
    auto handle = subject.map([](int v) { return v * 10; })
                      .map([](int v) { return "#" + std::to_string(v); })
                      .sink(recorder.callback());
    subject.send(2);
    EXPECT_THAT(recorder.values, ElementsAre("#10", "#20"));
}

TEST(PublisherTest, MergeDeliversInSendOrderAndCurrentValuesInArgumentOrder) {
    combine::CurrentValueSubject<std::string> first("a0");
    combine::PassthroughSubject<std::string> second;
    combine::CurrentValueSubject<std::string> third("c0");
    Recorder<std::string> recorder;
    auto handle = first.merge(second, third).sink(recorder.callback());
    second.send("b1");
    first.send("a1");
    third.send("c1");
    second.send("b2");
    // Subscribing yields a0 and c0 at once, while the passthrough in between has no value to give.
    // Later values follow the order of the sends, not of the arguments.
    EXPECT_THAT(recorder.values, ElementsAre("a0", "c0", "b1", "a1", "c1", "b2"));

    // One handle ends the subscription to every merged source.
    handle.cancel();
    first.send("a2");
    second.send("b3");
    third.send("c2");
    // Six is the two current values plus the four sends before the cancel.
    EXPECT_EQ(recorder.values.size(), 6u);
}

TEST(PublisherTest, RemoveDuplicatesDropsOnlyConsecutiveRepeats) {
    struct Case {
        std::vector<int> sent;
        std::vector<int> expected;
    };
    // The subject starts at 0, so each expected list begins with 0 and a leading 0 in `sent` is a
    // repeat. In the last row 5 comes back after a 0 and is delivered again.
    const Case cases[] = {
        {{}, {0}},
        {{0, 0, 0}, {0}},
        {{1, 1, 2, 2, 1, 3, 3}, {0, 1, 2, 1, 3}},
        {{5, 0, 5}, {0, 5, 0, 5}},
    };
    for (const auto& c : cases) {
        combine::CurrentValueSubject<int> subject(0);
        Recorder<int> recorder;
        auto handle = subject.removeDuplicates().sink(recorder.callback());
        for (int v : c.sent)
            subject.send(v);
        EXPECT_EQ(recorder.values, c.expected)
            << "after sending " << ::testing::PrintToString(c.sent);
    }
}

TEST(PublisherTest, RemoveDuplicatesKeepsStatePerSubscriptionAndTakesAPredicate) {
    combine::PassthroughSubject<int> subject;
    // Integer division groups by tens: 11, 15 and 17 all give 1, so the first sink drops 15 and
    // 17, and 21 gives 2 and passes.
    auto sameTens = subject.removeDuplicates([](int a, int b) { return a / 10 == b / 10; });
    Recorder<int> first;
    auto firstHandle = sameTens.sink(first.callback());
    subject.send(11);
    subject.send(15);
    Recorder<int> second; // its own history: 17 is not a repeat for it
    auto secondHandle = sameTens.sink(second.callback());
    subject.send(17);
    subject.send(21);
    EXPECT_THAT(first.values, ElementsAre(11, 21));
    EXPECT_THAT(second.values, ElementsAre(17, 21));
}

TEST(PublisherTest, CreateStartsASourcePerSubscriberAndStopsItOnCancel) {
    struct Source {
        std::vector<combine::Receiver<int>> emitters;
        int stops = 0;
    } source;
    auto publisher = combine::Publisher<int>::create([&source](combine::Receiver<int> emit) {
        // Keeps the emitter so that the test can emit by hand, even after the source was told to
        // stop.
        source.emitters.push_back(emit);
        // The returned handle is the source's stop action; cancelling the subscription runs it.
        return combine::AnyCancellable([&source] { ++source.stops; });
    });
    Recorder<int> recorder;
    auto handle = publisher.sink(recorder.callback());
    ASSERT_EQ(source.emitters.size(), 1u);
    source.emitters[0](1);
    handle.cancel();
    EXPECT_EQ(source.stops, 1);
    source.emitters[0](2); // a source that emits after the stop is ignored
    EXPECT_THAT(recorder.values, ElementsAre(1));
}

class ReceiveOnTest : public ::testing::Test {
protected:
    // A private executor, so nothing runs until the test drains it and no other test's work is in
    // the queue.
    concurrency::MainExecutor executor;
    combine::PassthroughSubject<int> subject;
    Recorder<int> recorder;
};

TEST_F(ReceiveOnTest, DeliversOnlyWhenTheExecutorRunsInOrder) {
    auto handle = subject.receiveOn(executor).sink(recorder.callback());
    subject.send(1);
    subject.send(2);
    EXPECT_THAT(recorder.values, IsEmpty());
    // `drain` returns how many tasks it ran, one for each value sent.
    EXPECT_EQ(executor.drain(), 2u);
    EXPECT_THAT(recorder.values, ElementsAre(1, 2));
}

TEST_F(ReceiveOnTest, DropsPostedValuesOnceCancelledOrDestroyed) {
    // Wrapped in an optional so that the test can destroy the handle between the send and the
    // drain.
    std::optional<combine::AnyCancellable> destroyed =
        subject.receiveOn(executor).sink(recorder.callback());
    auto cancelled = subject.receiveOn(executor).sink(recorder.callback());
    subject.send(1);
    cancelled.cancel();
    destroyed.reset();
    // The posted values are still queued here, so whether a subscription is alive must be checked
    // when a task runs, not just when it is posted.
    executor.drain();
    EXPECT_THAT(recorder.values, IsEmpty());
}

TEST_F(ReceiveOnTest, CancelDuringDrainDropsTheRest) {
    // Declared before it is assigned because the callback refers to it. The passthrough subject
    // delivers nothing while subscribing, so the handle is set by the time the callback runs.
    combine::AnyCancellable handle;
    handle = subject.receiveOn(executor).sink([&](int v) {
        recorder.values.push_back(v);
        handle.cancel();
    });
    subject.send(1);
    subject.send(2);
    executor.drain();
    // Both values were queued before the drain; handling the first cancels the subscription, and
    // the second is then discarded.
    EXPECT_THAT(recorder.values, ElementsAre(1));
}

TEST(ReceiveOnMainTest, UsesTheSharedMainExecutor) {
    auto& main = concurrency::MainExecutor::shared();
    // Clears work that earlier tests may have left on the shared executor.
    main.drain();
    combine::CurrentValueSubject<int> subject(1);
    Recorder<int> recorder;
    auto handle = subject.receiveOnMain().sink(recorder.callback());
    subject.send(2);
    // Even the current value, normally delivered while subscribing, has to wait for the drain.
    EXPECT_THAT(recorder.values, IsEmpty());
    main.drain();
    EXPECT_THAT(recorder.values, ElementsAre(1, 2));
}

TEST(AnyCancellableTest, DestructionStopsDeliveryAndReleasesTheCallback) {
    combine::PassthroughSubject<int> subject;
    auto token = std::make_shared<int>(0);
    std::vector<int> seen;
    {
        auto handle = subject.sink([&seen, token](int v) { seen.push_back(v); });
        // One owner is the local and the other is the stored callback, so no stray copy of the
        // closure remains.
        EXPECT_EQ(token.use_count(), 2);
        subject.send(1);
    }
    EXPECT_EQ(token.use_count(), 1) << "the subject still holds the callback's captures";
    subject.send(2);
    EXPECT_THAT(seen, ElementsAre(1));
}

TEST(AnyCancellableTest, MoveAssignmentCancelsTheOldSubscriptionAndBagsKeepThemAlive) {
    combine::PassthroughSubject<int> subject;
    Recorder<int> a, b, c;
    auto handle = subject.sink(a.callback());
    // The new subscription is made first, then the assignment ends the old one, so `a` is already
    // cut off at the first send.
    handle = subject.sink(b.callback());
    std::vector<combine::AnyCancellable> bag;
    subject.sink(c.callback()).store(bag);
    subject.send(1);
    // Destroying the handles in the bag ends their subscriptions, which is why `c` misses the 2.
    bag.clear();
    subject.send(2);
    EXPECT_THAT(a.values, IsEmpty());
    EXPECT_THAT(b.values, ElementsAre(1, 2));
    EXPECT_THAT(c.values, ElementsAre(1));
}

TEST(AnyCancellableTest, CustomActionRunsOnce) {
    int runs = 0;
    {
        combine::AnyCancellable handle([&runs] { ++runs; });
        handle.cancel();
        handle.cancel();
    }
    // Two cancels and the destructor each had the chance to run the action.
    EXPECT_EQ(runs, 1);
}

TEST(AnyCancellableTest, SubscriptionOutlivingItsSubjectIsHarmless) {
    combine::AnyCancellable handle;
    {
        combine::CurrentValueSubject<int> subject(1);
        handle = subject.removeDuplicates().sink([](int) {});
    }
    // The subject is already destroyed, so cancelling must not depend on reaching it.
    handle.cancel();
}

// Cancelling from inside a delivery, the three ways a subscriber can do it.
TEST(CancelInsideCallbackTest, CancellingItselfStopsLaterValues) {
    combine::CurrentValueSubject<int> subject(0);
    std::vector<int> seen;
    combine::AnyCancellable handle;
    handle = subject.map([](int v) { return v; }).sink([&](int v) {
        seen.push_back(v);
        // The 0 arrives during `sink`, before the handle has been assigned, so cancelling has to
        // wait for a later value.
        if (v == 1)
            handle.cancel();
    });
    subject.send(1);
    subject.send(2);
    EXPECT_THAT(seen, ElementsAre(0, 1));
}

TEST(CancelInsideCallbackTest, DestroyingItsOwnHandleKeepsTheRunningCallbackValid) {
    combine::PassthroughSubject<int> subject;
    std::vector<std::string> seen;
    auto handle = std::make_unique<combine::AnyCancellable>();
    auto label = std::make_shared<std::string>("label");
    *handle = subject.sink([&, label](int v) {
        handle.reset();         // releases the subscription while this closure runs...
        seen.push_back(*label); // ...yet its captures are still alive here
    });
    subject.send(1);
    subject.send(2);
    EXPECT_THAT(seen, ElementsAre("label"));
    // Back to the local owner alone: the closure is freed once its call has returned, not kept for
    // good.
    EXPECT_EQ(label.use_count(), 1);
}

TEST(CancelInsideCallbackTest, CancellingAnotherSubscriberSkipsItInTheSameSend) {
    combine::PassthroughSubject<int> subject;
    Recorder<int> second;
    combine::AnyCancellable secondHandle;
    auto firstHandle = subject.sink([&](int) { secondHandle.cancel(); });
    // Subscribed after the canceller, so its turn in the same send comes second. The cancel must
    // take effect for a delivery already under way.
    secondHandle = subject.map([](int v) { return v; }).sink(second.callback());
    subject.send(1);
    EXPECT_THAT(second.values, IsEmpty());
}

TEST(CancelInsideCallbackTest, SendingFromACallbackDeliversNestedValues) {
    combine::CurrentValueSubject<int> subject(0);
    std::vector<int> seen;
    auto handle = subject.sink([&](int v) {
        seen.push_back(v);
        // The condition also ends the recursion: the nested 2 does not send again.
        if (v == 1)
            subject.send(2);
    });
    subject.send(1);
    EXPECT_THAT(seen, ElementsAre(0, 1, 2));
    EXPECT_EQ(subject.value(), 2);
}

struct Target {
    std::vector<int> seen;
};

TEST(SinkWeakTest, CallsOnlyWhileTheTargetLives) {
    combine::PassthroughSubject<int> subject;
    auto target = std::make_shared<Target>();
    auto handle = subject.sinkWeak(target, [](Target& t, int v) { t.seen.push_back(v); });
    int ticks = 0;
    // This form takes a weak pointer and a callback without the value, whereas the one above takes
    // a shared pointer and passes the value on.
    auto tickHandle =
        subject.sinkWeak(std::weak_ptr<Target>(target), [&ticks](Target&) { ++ticks; });
    subject.send(1);
    EXPECT_EQ(target.use_count(), 1) << "the sink must not own its target";
    EXPECT_THAT(target->seen, ElementsAre(1));
    target.reset();
    subject.send(2); // target gone: nothing to call, nothing crashes
    // Stays at 1 because the second send found the target gone.
    EXPECT_EQ(ticks, 1);
}

} // namespace
