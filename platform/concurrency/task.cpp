#include "platform/concurrency/task.h"

namespace concurrency::detail {

namespace {
class ResumeJob {
public:
    ResumeJob(std::coroutine_handle<> handle, std::shared_ptr<CancellationState> cancellation)
        : handle_(handle), cancellation_(std::move(cancellation)) {}
    void operator()() {
        CancellationScope scope(std::move(cancellation_));
        handle_.resume();
    }

private:
    std::coroutine_handle<> handle_;
    std::shared_ptr<CancellationState> cancellation_;
};
} // namespace

void resumeIn(Executor* executor, std::coroutine_handle<> handle,
              std::shared_ptr<CancellationState> cancellation) {
    if (executor) {
        executor->post(ResumeJob(handle, std::move(cancellation)));
    } else {
        CancellationScope scope(std::move(cancellation));
        handle.resume();
    }
}

std::coroutine_handle<> finishTask(TaskPromiseBase& promise) noexcept {
    const std::coroutine_handle<> continuation = promise.continuation;
    Executor* const executor = promise.continuationExecutor;
    if (executor == nullptr || executor == Executor::current())
        return continuation;
    // The awaiter may run and free this frame as soon as the post is made: nothing of it is
    // read after this line.
    resumeIn(executor, continuation, currentCancellation());
    return std::noop_coroutine();
}

} // namespace concurrency::detail
