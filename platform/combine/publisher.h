// A type-erased stream of values that never fails, and the operators the app chains on it: map,
// merge, removeDuplicates and delivery on an executor. Subjects (subject.h) and published fields
// (observable_object.h) are where values come from.
#pragma once

#include "platform/combine/any_cancellable.h"
#include "platform/concurrency/executor.h"

#include <cassert>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace combine {

/// What a publisher hands each value to.
template <typename T>
using Receiver = std::function<void(const T&)>;

/// The value of streams whose events carry no data, such as will-change announcements.
struct Void {
    bool operator==(const Void&) const = default;
};

namespace detail {
/// The process's main executor, reached through a function so this header stays light.
concurrency::Executor& mainExecutor();
} // namespace detail

/// A stream of `T` values; copies are cheap and share one recipe. Each `sink` is one subscription,
/// alive while its `AnyCancellable` is. Values reach the subscriber synchronously on the thread
/// that sends them, unless `receiveOn` moves them to an executor.
///
/// THREAD-SAFETY: a publisher is an immutable value: subscribe from any thread. Each operator keeps
/// per-subscription state under its own lock and calls downstream with no lock held.
template <typename T>
class Publisher {
public:
    using Value = T;
    /// Starts delivery to `receive` for one subscription and registers its clean-up on it.
    using SubscribeFunction =
        std::function<void(const std::shared_ptr<Subscription>&, Receiver<T>)>;

    /// A publisher that never delivers anything.
    Publisher() = default;
    /// A publisher made from its subscribe step; the building block of the operators below.
    explicit Publisher(SubscribeFunction subscribe)
        : subscribe_(std::make_shared<const SubscribeFunction>(std::move(subscribe))) {}

    /// A publisher over a source of our own: for each subscriber, `start(emit)` begins sending to
    /// `emit` (from any thread) and returns the `AnyCancellable` that stops it. `emit` drops
    /// values once the subscriber has cancelled.
    template <typename Start>
    static Publisher create(Start start) {
        return Publisher(
            [start = std::move(start)](const std::shared_ptr<Subscription>& subscription,
                                       Receiver<T> receive) {
                std::weak_ptr<Subscription> weak = subscription;
                AnyCancellable stop =
                    start(Receiver<T>([weak, receive = std::move(receive)](const T& v) {
                        auto alive = weak.lock();
                        if (alive && !alive->isCancelled())
                            receive(v);
                    }));
                subscription->onCancel([stop = std::move(stop)]() mutable { stop.cancel(); });
            });
    }

    /// Subscribes `onValue` (called with `const T&`, or with nothing) for as long as the returned
    /// handle lives.
    template <typename F>
    AnyCancellable sink(F onValue) const {
        auto subscription = std::make_shared<Subscription>();
        subscribe(subscription, receiverFor(std::move(onValue)));
        return AnyCancellable(std::move(subscription));
    }

    /// Like `sink`, but holds `target` weakly: `onValue(target&, value)` (or `onValue(target&)`)
    /// runs only while the target is alive, so a sink stored in its own target makes no cycle.
    template <typename Object, typename F>
    AnyCancellable sinkWeak(std::weak_ptr<Object> target, F onValue) const {
        return sink([target = std::move(target), onValue = std::move(onValue)](const T& v) mutable {
            if (auto object = target.lock()) {
                if constexpr (std::is_invocable_v<F&, Object&, const T&>)
                    onValue(*object, v);
                else
                    onValue(*object);
            }
        });
    }

    /// `sinkWeak` on a target the caller holds strongly; the sink keeps only a weak reference.
    template <typename Object, typename F>
    AnyCancellable sinkWeak(const std::shared_ptr<Object>& target, F onValue) const {
        return sinkWeak(std::weak_ptr<Object>(target), std::move(onValue));
    }

    /// Each value transformed by `transform`.
    template <typename F>
    auto map(F transform) const {
        using U = std::decay_t<std::invoke_result_t<F&, const T&>>;
        return Publisher<U>([upstream = *this, transform = std::move(transform)](
                                const std::shared_ptr<Subscription>& subscription,
                                Receiver<U> receive) {
            upstream.subscribe(subscription, [transform, receive = std::move(receive)](
                                                 const T& v) mutable { receive(transform(v)); });
        });
    }

    /// Drops each value equal (by `equal`, `==` by default) to the one delivered before it.
    template <typename Equal = std::equal_to<>>
    Publisher removeDuplicates(Equal equal = {}) const {
        return Publisher(
            [upstream = *this, equal](const std::shared_ptr<Subscription>& subscription,
                                      Receiver<T> receive) {
                struct Last {
                    std::mutex mutex;
                    std::optional<T> value;
                };
                auto last = std::make_shared<Last>();
                upstream.subscribe(subscription,
                                   [last, equal, receive = std::move(receive)](const T& v) mutable {
                                       {
                                           std::lock_guard lock(last->mutex);
                                           if (last->value && equal(*last->value, v))
                                               return;
                                           last->value = v;
                                       }
                                       receive(v);
                                   });
            });
    }

    /// The values of this and each of `others`, in the order they are sent. Subscribes to this
    /// publisher first, then to the others in order, so current values arrive in that order.
    template <typename... Others>
    Publisher merge(const Others&... others) const {
        static_assert(sizeof...(Others) >= 1, "merge needs at least one other publisher");
        std::vector<Publisher> all{*this, Publisher(others)...};
        return Publisher([all = std::move(all)](const std::shared_ptr<Subscription>& subscription,
                                                Receiver<T> receive) {
            for (const auto& publisher : all)
                publisher.subscribe(subscription, receive);
        });
    }

    /// Delivers each value in a job posted to `executor`, in order. A job that runs after the
    /// subscriber cancelled delivers nothing. `executor` must outlive the subscription.
    Publisher receiveOn(concurrency::Executor& executor) const {
        return Publisher([upstream = *this,
                          executor = &executor](const std::shared_ptr<Subscription>& subscription,
                                                Receiver<T> receive) {
            std::weak_ptr<Subscription> weak = subscription;
            // Shared, so a post copies a pointer rather than the whole downstream chain.
            auto downstream = std::make_shared<const Receiver<T>>(std::move(receive));
            upstream.subscribe(subscription, [executor, weak, downstream](const T& v) {
                executor->post([weak, downstream, v] {
                    auto alive = weak.lock();
                    if (alive && !alive->isCancelled())
                        (*downstream)(v);
                });
            });
        });
    }

    /// `receiveOn` the process's main executor: values arrive on a later turn of the main loop.
    Publisher receiveOnMain() const { return receiveOn(detail::mainExecutor()); }

    /// This stream as a plain publisher (hides a subject's `send`).
    Publisher eraseToAnyPublisher() const { return *this; }

    /// Low-level: starts delivery to `receive` under `subscription` (used by operators).
    void subscribe(const std::shared_ptr<Subscription>& subscription, Receiver<T> receive) const {
        assert(subscription && "subscribe needs a subscription");
        if (subscribe_ && !subscription->isCancelled())
            (*subscribe_)(subscription, std::move(receive));
    }

    /// True for copies of one publisher (the same recipe), such as a cached stream read twice.
    friend bool operator==(const Publisher& a, const Publisher& b) {
        return a.subscribe_ == b.subscribe_;
    }

private:
    template <typename F>
    static Receiver<T> receiverFor(F onValue) {
        if constexpr (std::is_invocable_v<F&, const T&>) {
            return Receiver<T>(std::move(onValue));
        } else {
            static_assert(std::is_invocable_v<F&>, "a sink callback takes the value, or nothing");
            return [onValue = std::move(onValue)](const T&) mutable { onValue(); };
        }
    }

    std::shared_ptr<const SubscribeFunction> subscribe_;
};

} // namespace combine
