#include "platform/concurrency/executor.h"

namespace concurrency {

namespace {
// Reached only through the out-of-line functions below: clang caches the address of a
// thread_local across a coroutine's suspension, which is wrong once it resumes on another thread.
// noinline keeps them out of coroutine bodies under link-time optimisation too.
thread_local Executor* currentExecutor = nullptr;
} // namespace

__attribute__((noinline)) Executor* Executor::current() {
    return currentExecutor;
}

__attribute__((noinline)) ExecutorScope::ExecutorScope(Executor* executor)
    : previous_(currentExecutor) {
    currentExecutor = executor;
}

__attribute__((noinline)) ExecutorScope::~ExecutorScope() {
    currentExecutor = previous_;
}

} // namespace concurrency
