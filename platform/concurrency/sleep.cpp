#include "platform/concurrency/sleep.h"

#include "platform/concurrency/continuation.h"

namespace concurrency {

namespace detail {

struct SleepState {
    enum class End { deadline, cancelled, clockGone };

    /// The first of the deadline, the cancellation and the clock's end wins; the rest do nothing.
    void finish(End how) {
        if (claimed.exchange(true, std::memory_order_acq_rel))
            return;
        end = how;
        suspension.fire();
    }

    Suspension suspension;
    std::atomic<bool> claimed{false};
    End end = End::deadline;
    Clock::TimerId timer = 0;
    CancellationState::Registration registration;
};

namespace {
/// The clock's wake: runs at the deadline; destroyed unrun, the clock is gone.
class WakeSleeper {
public:
    explicit WakeSleeper(std::shared_ptr<SleepState> state) : state_(std::move(state)) {}
    WakeSleeper(WakeSleeper&&) noexcept = default;
    ~WakeSleeper() {
        if (state_)
            state_->finish(SleepState::End::clockGone);
    }
    void operator()() { std::exchange(state_, nullptr)->finish(SleepState::End::deadline); }

private:
    std::shared_ptr<SleepState> state_;
};
} // namespace

} // namespace detail

bool SleepAwaiter::await_ready() {
    if (isCancelled()) {
        cancelledBefore_ = true;
        return true;
    }
    return clock_.now() >= deadline_;
}

bool SleepAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
    // Held on this stack: once committed, this awaiter (in the frame) may already be gone.
    const auto state = std::make_shared<detail::SleepState>();
    state_ = state;
    state->suspension.prepare(awaiting);
    state->timer = clock_.scheduleWake(deadline_, detail::WakeSleeper(state));
    if (auto cancellation = currentCancellation()) {
        state->registration =
            cancellation->onCancel([state] { state->finish(detail::SleepState::End::cancelled); });
    }
    return state->suspension.commit();
}

void SleepAwaiter::await_resume() {
    if (cancelledBefore_)
        throw CancellationError();
    if (!state_)
        return;
    state_->registration.reset();
    switch (state_->end) {
    case detail::SleepState::End::deadline:
        return;
    case detail::SleepState::End::cancelled:
        clock_.cancelWake(state_->timer);
        throw CancellationError();
    case detail::SleepState::End::clockGone:
        throw CancellationError();
    }
}

SleepAwaiter sleep(Clock& clock, Clock::Duration duration) {
    return SleepAwaiter(clock, clock.now() + duration);
}

SleepAwaiter sleepUntil(Clock& clock, Clock::Instant deadline) {
    return SleepAwaiter(clock, deadline);
}

} // namespace concurrency
