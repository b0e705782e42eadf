#include "platform/combine/any_cancellable.h"

namespace combine {

void Subscription::cancel() {
    if (cancelled_.exchange(true, std::memory_order_acq_rel))
        return;
    std::vector<concurrency::Job> actions;
    {
        std::lock_guard lock(mutex_);
        actions.swap(actions_);
    }
    // Outside the lock: an action may release a callback whose captures cancel other subscriptions.
    for (auto& action : actions)
        action();
}

void Subscription::onCancel(concurrency::Job action) {
    {
        std::lock_guard lock(mutex_);
        if (!isCancelled()) {
            actions_.push_back(std::move(action));
            return;
        }
    }
    action();
}

AnyCancellable::AnyCancellable(concurrency::Job onCancel)
    : subscription_(std::make_shared<Subscription>()) {
    subscription_->onCancel(std::move(onCancel));
}

AnyCancellable& AnyCancellable::operator=(AnyCancellable&& other) noexcept {
    if (this != &other) {
        cancel();
        subscription_ = std::move(other.subscription_);
    }
    return *this;
}

void AnyCancellable::cancel() noexcept {
    // Moved out first, so a callback released by the cancel may destroy this very handle.
    if (auto subscription = std::move(subscription_))
        subscription->cancel();
}

void AnyCancellable::store(std::vector<AnyCancellable>& bag) && {
    bag.push_back(std::move(*this));
}

} // namespace combine
