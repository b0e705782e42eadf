#include "platform/concurrency/cancellation.h"

#include <algorithm>

namespace concurrency {

namespace {
// Reached only through out-of-line functions (noinline, so also under link-time optimisation):
// clang caches thread_local addresses across coroutine suspensions. The scope that set it keeps
// the state alive.
thread_local CancellationState* currentState = nullptr;
} // namespace

CancellationState::Registration&
CancellationState::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void CancellationState::Registration::reset() {
    if (id_ == 0)
        return;
    if (auto state = state_.lock())
        state->remove(id_);
    state_.reset();
    id_ = 0;
}

std::shared_ptr<CancellationState> CancellationState::make() {
    return std::make_shared<CancellationState>();
}

std::shared_ptr<CancellationState>
CancellationState::makeChild(const std::shared_ptr<CancellationState>& parent) {
    auto child = make();
    if (parent) {
        // Weak: a finished child must not be kept alive by a long-lived parent.
        child->parentLink_ = parent->onCancel([weak = std::weak_ptr(child)] {
            if (auto strong = weak.lock())
                strong->cancel();
        });
    }
    return child;
}

void CancellationState::cancel() {
    std::vector<std::pair<std::uint64_t, Job>> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.load(std::memory_order_relaxed))
            return;
        cancelled_.store(true, std::memory_order_release);
        callbacks.swap(callbacks_);
    }
    for (auto& [id, callback] : callbacks)
        callback();
}

CancellationState::Registration CancellationState::onCancel(Job callback) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_.load(std::memory_order_relaxed)) {
            const std::uint64_t id = nextId_++;
            callbacks_.emplace_back(id, std::move(callback));
            return Registration(weak_from_this(), id);
        }
    }
    callback();
    return {};
}

void CancellationState::remove(std::uint64_t id) {
    Job removed;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(callbacks_.begin(), callbacks_.end(),
                               [id](const auto& entry) { return entry.first == id; });
        if (it == callbacks_.end())
            return;
        removed = std::move(it->second);
        callbacks_.erase(it);
    }
    // `removed` is destroyed here, outside the lock: it may own the last reference to a waiter.
}

__attribute__((noinline)) std::shared_ptr<CancellationState> currentCancellation() {
    return currentState ? currentState->shared_from_this() : nullptr;
}

__attribute__((noinline)) bool isCancelled() {
    return currentState && currentState->isCancelled();
}

void checkCancellation() {
    if (isCancelled())
        throw CancellationError();
}

namespace detail {

__attribute__((noinline))
CancellationScope::CancellationScope(std::shared_ptr<CancellationState> state)
    : state_(std::move(state)), previous_(currentState) {
    currentState = state_.get();
}

__attribute__((noinline)) CancellationScope::~CancellationScope() {
    currentState = previous_;
}

} // namespace detail

} // namespace concurrency
