// Ending a subscription: the RAII handle that `sink` returns, and the shared state behind it
// through which every publisher in a chain learns that its subscriber has gone.
#pragma once

#include "platform/concurrency/job.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace combine {

/// The state of one subscription, shared by its `AnyCancellable` and by every publisher in its
/// chain. Publishers register clean-up actions (unregister from a subject, remove an observer);
/// cancelling runs each of them once.
///
/// THREAD-SAFETY: every member may be called from any thread, including from inside a delivery to
/// this very subscription. Actions run on the thread that cancels, with no lock held.
class Subscription {
public:
    Subscription() = default;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    /// True once `cancel` has been called.
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
    /// Marks the subscription cancelled and runs the registered actions; later calls do nothing.
    void cancel();
    /// Registers `action` to run on cancel; runs it at once when already cancelled.
    void onCancel(concurrency::Job action);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::vector<concurrency::Job> actions_;
};

/// Owns a subscription and cancels it when destroyed, so a subscription lives exactly as long as
/// whoever keeps its handle. Move-only.
///
/// THREAD-SAFETY: one handle is used by one thread at a time; `cancel` may race with deliveries
/// on other threads (a delivery already under way there may still finish).
class [[nodiscard]] AnyCancellable {
public:
    /// A handle that cancels nothing.
    AnyCancellable() = default;
    /// Takes over `subscription`.
    explicit AnyCancellable(std::shared_ptr<Subscription> subscription) noexcept
        : subscription_(std::move(subscription)) {}
    /// A handle that runs `onCancel` once, when cancelled or destroyed.
    explicit AnyCancellable(concurrency::Job onCancel);

    AnyCancellable(AnyCancellable&&) noexcept = default;
    /// Cancels what this handle held, then takes over `other`'s subscription.
    AnyCancellable& operator=(AnyCancellable&& other) noexcept;
    ~AnyCancellable() { cancel(); }

    /// Ends the subscription: no value is delivered to it after this returns on the delivering
    /// thread, and the subscriber's callback is released once deliveries under way have finished.
    void cancel() noexcept;
    /// Moves this handle into `bag`, where it lives (and keeps the subscription) as long as the
    /// bag.
    void store(std::vector<AnyCancellable>& bag) &&;

private:
    std::shared_ptr<Subscription> subscription_;
};

} // namespace combine
