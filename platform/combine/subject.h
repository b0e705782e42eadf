// Subjects: publishers that the owner feeds by hand. `PassthroughSubject` hands each value to the
// subscribers of the moment; `CurrentValueSubject` also keeps the latest value and gives it to
// every new subscriber first.
#pragma once

#include "platform/combine/publisher.h"

#include <atomic>
#include <cassert>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace combine {
namespace detail {

/// The shared state of a subject: its subscribers and, for a current-value subject, the value.
template <typename T>
class SubjectCore : public std::enable_shared_from_this<SubjectCore<T>> {
public:
    explicit SubjectCore(std::optional<T> current)
        : current_(std::move(current)), keepsValue_(current_.has_value()) {}

    T current() const {
        std::lock_guard lock(mutex_);
        assert(current_ && "only a current-value subject has a value");
        return *current_;
    }

    void send(const T& value) {
        std::shared_ptr<const List> targets;
        {
            std::lock_guard lock(mutex_);
            if (current_)
                *current_ = value;
            targets = registrations_;
        }
        for (const auto& registration : *targets)
            registration->deliver(value);
    }

    void subscribe(const std::shared_ptr<Subscription>& subscription, Receiver<T> receive) {
        // A current-value subscriber starts in a priming phase: sends that race with its first
        // value are queued behind it instead of overtaking it.
        auto registration =
            std::make_shared<Registration>(subscription, std::move(receive), !keepsValue_);
        std::optional<T> first;
        {
            std::lock_guard lock(mutex_);
            auto list = std::make_shared<List>(*registrations_);
            list->push_back(registration);
            registrations_ = std::move(list);
            first = current_;
        }
        subscription->onCancel([weak = this->weak_from_this(), key = registration.get()] {
            if (auto core = weak.lock())
                core->remove(key);
        });
        if (first)
            registration->prime(*first);
    }

private:
    struct Registration {
        Registration(std::shared_ptr<Subscription> s, Receiver<T> r, bool isLive)
            : subscription(std::move(s)), receive(std::move(r)), live(isLive) {}

        void deliver(const T& value) {
            if (subscription->isCancelled())
                return;
            if (!live.load(std::memory_order_acquire)) {
                std::lock_guard lock(mutex);
                if (!live.load(std::memory_order_relaxed)) {
                    pending.push_back(value);
                    return;
                }
            }
            receive(value);
        }

        void prime(const T& first) {
            if (!subscription->isCancelled())
                receive(first);
            for (;;) {
                std::optional<T> next;
                {
                    std::lock_guard lock(mutex);
                    if (pending.empty()) {
                        live.store(true, std::memory_order_release);
                        return;
                    }
                    next.emplace(std::move(pending.front()));
                    pending.pop_front();
                }
                if (!subscription->isCancelled())
                    receive(*next);
            }
        }

        const std::shared_ptr<Subscription> subscription;
        const Receiver<T> receive;
        std::atomic<bool> live;
        std::mutex mutex;
        std::deque<T> pending;
    };
    using List = std::vector<std::shared_ptr<Registration>>;

    void remove(const Registration* key) {
        std::shared_ptr<const List> old;
        {
            std::lock_guard lock(mutex_);
            auto list = std::make_shared<List>();
            list->reserve(registrations_->size());
            for (const auto& registration : *registrations_)
                if (registration.get() != key)
                    list->push_back(registration);
            old = std::exchange(registrations_, std::move(list));
        }
        // `old` dies here, outside the lock: it may hold the last reference to the callback.
    }

    mutable std::mutex mutex_;
    std::optional<T> current_;
    const bool keepsValue_; // fixed at creation, so it is read without the lock
    // Copy-on-write, so a send takes a snapshot by copying one pointer.
    std::shared_ptr<const List> registrations_ = std::make_shared<const List>();
};

template <typename T>
typename Publisher<T>::SubscribeFunction subscribeTo(std::shared_ptr<SubjectCore<T>> core) {
    return [core = std::move(core)](const std::shared_ptr<Subscription>& subscription,
                                    Receiver<T> receive) {
        core->subscribe(subscription, std::move(receive));
    };
}

} // namespace detail

/// Sends each value to the subscribers present at that moment; a later subscriber sees only later
/// values. A handle: copies share one subject.
///
/// THREAD-SAFETY: `send`, subscribing and cancelling from any thread. A value reaches each
/// subscriber on the sending thread, with no lock held, so a subscriber may send, subscribe or
/// cancel itself from its callback. Sends from several threads at once reach a subscriber
/// concurrently and in no set order: serialise them when order matters.
template <typename T>
class PassthroughSubject : public Publisher<T> {
public:
    PassthroughSubject()
        : PassthroughSubject(std::make_shared<detail::SubjectCore<T>>(std::nullopt)) {}

    /// Hands `value` to every current subscriber, in the order they subscribed.
    void send(const T& value) {
        auto core = core_; // keeps the subject alive should a subscriber drop the last handle
        core->send(value);
    }
    /// Sends the one `Void` value.
    void send() requires std::is_same_v<T, Void> { send(Void{}); }

private:
    explicit PassthroughSubject(std::shared_ptr<detail::SubjectCore<T>> core)
        : Publisher<T>(detail::subscribeTo(core)), core_(std::move(core)) {}

    std::shared_ptr<detail::SubjectCore<T>> core_;
};

/// Holds a current value: each new subscriber receives it at once, on the subscribing thread, then
/// every value sent after it, in order. Every send is delivered, also an unchanged value (chain
/// `removeDuplicates` when that matters). A handle: copies share one subject.
///
/// THREAD-SAFETY: as `PassthroughSubject`; `value` from any thread. A send from another thread
/// that races with a subscription reaches that subscriber after its first value, never before or
/// alongside it: such sends are queued and delivered on the subscribing thread before `sink`
/// returns (so a subscriber joining while another thread sends without pause catches up first).
template <typename T>
class CurrentValueSubject : public Publisher<T> {
public:
    explicit CurrentValueSubject(T initial)
        : CurrentValueSubject(std::make_shared<detail::SubjectCore<T>>(std::move(initial))) {}

    /// The latest value sent, or the initial one.
    T value() const { return core_->current(); }
    /// Stores `value` as the current value, then hands it to every current subscriber.
    void send(const T& value) {
        auto core = core_;
        core->send(value);
    }

private:
    explicit CurrentValueSubject(std::shared_ptr<detail::SubjectCore<T>> core)
        : Publisher<T>(detail::subscribeTo(core)), core_(std::move(core)) {}

    std::shared_ptr<detail::SubjectCore<T>> core_;
};

} // namespace combine
