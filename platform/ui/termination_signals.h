// SIGINT and SIGTERM as the system's request to end the app: one thread waits for them, ends the
// app as the system ends one (`Application::terminate`: the background tasks begun run to their
// end first), then stops the main loop, so that the process exits normally.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

namespace ui {

/// THREAD-SAFETY: make it on the main thread before any other thread starts (every thread started
/// later inherits the blocked signals); `onSignal` once, from the same thread.
class TerminationSignals {
public:
    /// Blocks SIGINT and SIGTERM in the calling thread.
    TerminationSignals();
    /// As `endWaiting`.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    /// Starts the thread that waits for the first signal, ends the app, then calls `stopMainLoop`.
    void onSignal(std::function<void()> stopMainLoop);
    /// Joins the waiting thread, waking it when no signal came (the main loop stopped for another
    /// reason); `stopMainLoop` is not called after this.
    void endWaiting();

private:
    sigset_t signals_;
    std::thread waiter_;
    std::atomic<bool> leaving_{false};
};

} // namespace ui
