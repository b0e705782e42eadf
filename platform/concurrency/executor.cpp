#include "platform/concurrency/executor.h"

namespace concurrency {

namespace {
// Reached only through the out-of-line functions below: clang caches the address of a
// thread_local across a coroutine's suspension, which is wrong once it resumes on another thread.
thread_local Executor* currentExecutor = nullptr;
} // namespace

Executor* Executor::current() { return currentExecutor; }

ExecutorScope::ExecutorScope(Executor* executor) : previous_(currentExecutor) {
    currentExecutor = executor;
}

ExecutorScope::~ExecutorScope() { currentExecutor = previous_; }

} // namespace concurrency
