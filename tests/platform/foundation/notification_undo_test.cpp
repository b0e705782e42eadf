/*
 * Exercises notification delivery and undo grouping. Notifications run synchronously on the
 * posting thread, and an observer stays registered while the token from addObserver lives, so the
 * tests hold each token in a variable and watch what destroying it does. The undo tests share a
 * fixture that binds the executor to the test thread; draining it runs the jobs that close a
 * turn's group. Undo actions append to a log or change a value, which shows the order in which
 * groups are unwound.
 */
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/undo_manager.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace foundation {
namespace {

using Token = NotificationCenter::ObserverToken;

TEST(NotificationCenter, DeliversToObserversOfTheNameInOrderOnThePostingThread) {
    NotificationCenter center;
    std::vector<std::string> calls;
    std::thread::id thread;
    Token first = center.addObserver("didBecomeActive", [&](const Notification& n) {
        calls.push_back("first:" + n.name);
        thread = std::this_thread::get_id();
    });
    Token second = center.addObserver("didBecomeActive",
                                      [&](const Notification&) { calls.push_back("second"); });
    Token other = center.addObserver("didEnterBackground",
                                     [&](const Notification&) { calls.push_back("other"); });

    std::thread poster([&] { center.post("didBecomeActive"); });
    // The id has to be read before join(), because a joined std::thread reports the default id
    // that stands for no thread.
    const auto posterId = poster.get_id();
    // join() orders the observers' writes before the reads below, so calls and thread need no
    // lock.
    poster.join();
    EXPECT_EQ(calls, (std::vector<std::string>{"first:didBecomeActive", "second"}));
    EXPECT_EQ(thread, posterId);
}

TEST(NotificationCenter, PayloadReachesTheObserver) {
    NotificationCenter center;
    int received = 0;
    Token token = center.addObserver(
        "count", [&](const Notification& n) { received = std::any_cast<int>(n.object); });
    // The 7 is stored as an int, and any_cast<int> needs exactly that type; a long here would make
    // the callback throw std::bad_any_cast.
    center.post(Notification{"count", 7});
    EXPECT_EQ(received, 7);
}

TEST(NotificationCenter, DestroyingOrResettingTheTokenUnregisters) {
    NotificationCenter center;
    int calls = 0;
    {
        Token token = center.addObserver("n", [&](const Notification&) { ++calls; });
        center.post("n");
        // Moving hands the registration over and leaves the source testing false. The second post
        // is therefore still counted, and the third, after the block has destroyed the new owner,
        // is not: two calls in all.
        Token moved = std::move(token);
        EXPECT_FALSE(token);
        center.post("n");
    }
    center.post("n");
    EXPECT_EQ(calls, 2);

    Token token = center.addObserver("n", [&](const Notification&) { ++calls; });
    token.reset();
    center.post("n");
    EXPECT_EQ(calls, 2);

    auto captured = std::make_shared<int>(0);
    Token holding = center.addObserver("n", [captured](const Notification&) {});
    EXPECT_EQ(captured.use_count(), 2);
    holding.reset();
    EXPECT_EQ(captured.use_count(), 1) << "the callback's captures are released with the token";
}

TEST(NotificationCenter, ObserverMayRemoveItselfAndOthersDuringAPost) {
    NotificationCenter center;
    std::optional<Token> self, victim;
    int selfCalls = 0, victimCalls = 0, lastCalls = 0;
    self = center.addObserver("n", [&](const Notification&) {
        ++selfCalls;
        self.reset();   // drops its own token inside its own call: no deadlock
        victim.reset(); // and a later observer's: not called by this post any more
    });
    victim = center.addObserver("n", [&](const Notification&) { ++victimCalls; });
    Token last = center.addObserver("n", [&](const Notification&) { ++lastCalls; });
    center.post("n");
    center.post("n");
    // The first post runs the first observer, which removes itself and the second, and then the
    // last one. The second post finds only the last, giving 1, 0 and 2.
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(victimCalls, 0);
    EXPECT_EQ(lastCalls, 2);
}

TEST(NotificationCenter, ObserverAddedDuringAPostWaitsForTheNextOne) {
    NotificationCenter center;
    std::optional<Token> added;
    int addedCalls = 0;
    Token adder = center.addObserver("n", [&](const Notification&) {
        if (!added)
            added = center.addObserver("n", [&](const Notification&) { ++addedCalls; });
    });
    center.post("n");
    EXPECT_EQ(addedCalls, 0);
    center.post("n");
    EXPECT_EQ(addedCalls, 1);
}

TEST(NotificationCenter, DestroyingATokenWaitsForItsCallRunningOnAnotherThread) {
    NotificationCenter center;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> tokenGone{false};
    std::atomic<bool> goneWhileRunning{false};
    std::optional<Token> token = center.addObserver("n", [&](const Notification&) {
        entered.set_value();
        released.wait();
        // Still inside the call: the destroying thread must be waiting for us.
        goneWhileRunning = tokenGone.load();
    });
    std::thread poster([&] { center.post("n"); });
    // The destroyer may only start once the callback is running; otherwise the token could go
    // before the call begins and there would be nothing to wait for.
    entered.get_future().wait();
    std::thread destroyer([&] {
        token.reset();
        // Set only after reset() has returned, so a callback that sees true has outlived its own
        // registration.
        tokenGone = true;
    });
    // Give the destroyer a chance to reach the wait; correctness does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Must come before destroyer.join(): the destroyer waits for the callback and the callback
    // waits for this value, so joining first would never end.
    release.set_value();
    destroyer.join();
    poster.join();
    EXPECT_FALSE(goneWhileRunning);
    EXPECT_TRUE(tokenGone);
}

TEST(NotificationCenter, ManyThreadsPostingAddingAndRemovingStaySound) {
    NotificationCenter center;
    std::atomic<int> calls{0};
    Token permanent = center.addObserver("n", [&](const Notification&) { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (t % 2 == 0) {
                    Token temporary =
                        center.addObserver("n", [&](const Notification&) { ++calls; });
                    center.post("n");
                } else {
                    center.post("n");
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The permanent observer alone accounts for 6 * 300 = 1800 calls. Temporary observers add a
    // number that depends on how the threads interleave, so only a lower bound can be checked.
    EXPECT_GE(calls.load(), 6 * 300);
}

class UndoManagerTest : public ::testing::Test {
protected:
    void SetUp() override { loop.bindToCurrentThread(); }
    // Declared before undo, which is built from it: members are constructed in this order and
    // destroyed in reverse, so the executor outlives the manager.
    concurrency::MainExecutor loop;
    UndoManager undo{loop};
    std::vector<std::string> log;
    std::function<void()> record(std::string entry) {
        return [this, entry] { log.push_back(entry); };
    }
};

TEST_F(UndoManagerTest, RegistrationsOfOneTurnAreUndoneTogetherLastFirst) {
    EXPECT_FALSE(undo.canUndo());
    loop.post([&] {
        undo.registerUndo(record("stroke 1"));
        undo.registerUndo(record("stroke 2"));
    });
    // Ends the first turn, which closes the group of the two strokes; the delete posted next then
    // gets a group of its own.
    loop.drain();
    loop.post([&] { undo.registerUndo(record("delete")); });
    loop.drain();
    EXPECT_EQ(undo.groupingLevel(), 0u);
    EXPECT_TRUE(undo.canUndo());

    undo.undo();
    EXPECT_EQ(log, (std::vector<std::string>{"delete"}));
    undo.undo();
    EXPECT_EQ(log, (std::vector<std::string>{"delete", "stroke 2", "stroke 1"}));
    EXPECT_FALSE(undo.canUndo());
    undo.undo(); // nothing left: nothing happens
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(UndoManagerTest, UndoWithinTheSameTurnClosesTheOpenGroupFirst) {
    undo.registerUndo(record("a"));
    EXPECT_EQ(undo.groupingLevel(), 1u);
    EXPECT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
    EXPECT_EQ(undo.groupingLevel(), 0u);
    loop.drain(); // the posted closing job finds nothing to close
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(UndoManagerTest, WhatAnUndoRegistersBecomesRedoAndANewChangeClearsIt) {
    int value = 0;
    std::function<void(int)> setValue = [&](int v) {
        const int old = value;
        value = v;
        // During an undo this call registers the opposite change, which goes to the redo side.
        // setValue(1) stores old = 0; undo sets 0 and stores old = 1; redo sets 1 again.
        undo.registerUndo([&, old] { setValue(old); });
    };
    setValue(1);
    loop.drain();
    undo.undo();
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(undo.canRedo());
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(undo.canUndo());
    undo.undo();
    setValue(5);
    EXPECT_FALSE(undo.canRedo());
}

TEST_F(UndoManagerTest, ExplicitGroupsNestInsideTheTurnsGroup) {
    undo.beginUndoGrouping();
    EXPECT_EQ(undo.groupingLevel(), 2u);
    undo.registerUndo(record("inner 1"));
    undo.registerUndo(record("inner 2"));
    undo.endUndoGrouping();
    undo.registerUndo(record("outer"));
    loop.drain();
    EXPECT_EQ(undo.groupingLevel(), 0u);
    undo.undo();
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner 2", "inner 1"}));
}

TEST_F(UndoManagerTest, WithoutGroupingByEventOnlyExplicitGroupsCount) {
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    undo.registerUndo(record("a"));
    undo.endUndoGrouping();
    undo.beginUndoGrouping();
    undo.registerUndo(record("b"));
    undo.endUndoGrouping();
    // With grouping by event off, no closing job is posted, and undo() below takes back just the
    // last explicit group.
    EXPECT_EQ(loop.pendingCount(), 0u);
    undo.undo();
    EXPECT_EQ(log, (std::vector<std::string>{"b"}));
}

TEST_F(UndoManagerTest, ClosingJobOutlivingTheManagerDoesNothing) {
    {
        UndoManager shortLived(loop);
        shortLived.registerUndo([] {});
    }
    EXPECT_EQ(loop.drain(), 1u);
}

TEST_F(UndoManagerTest, RemoveAllActionsEmptiesEverything) {
    undo.registerUndo(record("a"));
    loop.drain();
    undo.registerUndo(record("b"));
    // At this point "a" sits in a closed group and "b" in the open one, so both kinds are
    // discarded, and the closing job still queued for "b" has to cope with finding no group.
    undo.removeAllActions();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(undo.groupingLevel(), 0u);
    loop.drain();
    undo.undo();
    EXPECT_TRUE(log.empty());
}

} // namespace
} // namespace foundation
