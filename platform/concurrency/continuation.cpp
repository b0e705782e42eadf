/*
 * Settles the race between a coroutine suspending and its event firing: commit and fire meet on
 * one atomic phase.
 */
#include "platform/concurrency/continuation.h"

namespace concurrency::detail {

void Suspension::prepare(std::coroutine_handle<> awaiting) {
    handle_ = awaiting;
    executor_ = Executor::current();
    cancellation_ = currentCancellation();
}

bool Suspension::commit() {
    int expected = starting;
    // Fails once fire has stored `fired`; acquire ordering then makes writes made before fire
    // visible.
    return phase_.compare_exchange_strong(expected, suspended, std::memory_order_acq_rel,
                                          std::memory_order_acquire);
}

void Suspension::fire() {
    if (phase_.exchange(fired, std::memory_order_acq_rel) == suspended)
        resumeIn(executor_, handle_, std::move(cancellation_));
}

} // namespace concurrency::detail
