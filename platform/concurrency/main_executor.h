// The main executor: one run loop on the main thread, where screens, view models, factories and
// the flow logic run. "A later turn of the run loop" is a post to it.
#pragma once

#include "platform/concurrency/executor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace concurrency {

/// A queue of jobs run one at a time by whichever thread drives the loop: the app's main thread,
/// or a test's thread, which drains it whenever it wants work to happen.
///
/// THREAD-SAFETY: `post` and `isCurrent` from any thread. `drain`, `runOne`, `run` and
/// `runUntil` must be called from the main thread only: the first thread to drive the loop
/// becomes the main thread, or `bindToCurrentThread` names it; a build with assertions stops
/// when another thread drives it.
class MainExecutor final : public Executor {
public:
    MainExecutor() = default;
    ~MainExecutor() override;

    /// The process-wide main executor.
    static MainExecutor& shared();

    void post(Job job) override;
    /// True on the main thread (while it drives the loop or between turns).
    bool isCurrent() const override;
    /// True on the main thread, and on every thread while no thread has driven the loop or been
    /// named its thread (a program or test that never runs the loop has no main thread to keep).
    bool isCurrentOrUnclaimed() const;

    /// Makes the calling thread the main thread.
    void bindToCurrentThread();

    /// Runs jobs until the queue is empty, including those posted meanwhile; returns how many ran.
    std::size_t drain();
    /// Runs at most one queued job; returns whether one ran.
    bool runOne();
    /// Waits up to `timeout` for a job and runs it; returns whether one ran.
    bool runOneWaiting(std::chrono::milliseconds timeout);
    /// Runs jobs, waiting for new ones, until `stop` is called.
    void run();
    /// Runs jobs, waiting for new ones, until `done()` is true or `timeout` passes. Returns done().
    template <typename Predicate>
    bool runUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return done();
            runOneWaiting(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                          std::chrono::milliseconds(1));
        }
        return true;
    }
    /// Makes `run` return after the current job.
    void stop();

    /// The number of jobs waiting.
    std::size_t pendingCount() const;

private:
    void claimThread();
    void runJob(Job& job);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopRequested_ = false;
    // Read without the lock: the main-thread checks read it at every state change.
    std::atomic<std::thread::id> mainThread_{};
};

/// Whether the calling thread may touch main-thread-only state (screen models, views and their
/// state): the shared main executor's thread, or any thread while it has none. The checks of the
/// main-thread-only types assert it; it costs one atomic load.
bool onMainThread();

} // namespace concurrency
