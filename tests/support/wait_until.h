// Waiting for a state that work on other threads brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vx::testing {

/// Runs `step` (typically a drain of the main loop) until `done` holds, and says whether it did.
/// The bound is there only to end a test that a fault keeps waiting: a machine with two busy cores
/// may take seconds for what a quiet one does at once, so it is wall time, and generous.
inline bool waitUntil(const std::function<bool()>& done, const std::function<void()>& step,
                      std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        step();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace vx::testing
