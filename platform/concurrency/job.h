// A move-only callable with no arguments: the unit of work that executors run.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace concurrency {

/// Type-erased `void()` callable that may own move-only state (a coroutine handle, a promise).
/// Unlike std::function it never copies what it holds.
class Job {
public:
    Job() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Job>>>
    Job(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

    Job(Job&&) noexcept = default;
    Job& operator=(Job&&) noexcept = default;

    /// True when the job holds a callable.
    explicit operator bool() const { return impl_ != nullptr; }
    /// Runs the callable. The job must hold one.
    void operator()() { impl_->call(); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void call() = 0;
    };
    template <typename F>
    struct Model final : Concept {
        explicit Model(F&& f) : fn(std::move(f)) {}
        explicit Model(const F& f) : fn(f) {}
        void call() override { fn(); }
        F fn;
    };
    std::unique_ptr<Concept> impl_;
};

} // namespace concurrency
