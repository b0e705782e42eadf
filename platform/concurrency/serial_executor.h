// Actors: objects whose operations run one piece at a time on a serial executor of their own,
// letting other operations in while one awaits (re-entrant at suspension points).
//
//   class PhotoCache : public concurrency::Actor {
//   public:
//       Task<Bytes> load(std::string id) {
//           co_await onActor();                       // every operation hops onto the actor first
//           if (auto hit = cache_.find(id); hit != cache_.end()) co_return hit->second;
//           Bytes bytes = co_await fetch(id);          // suspended: other operations may run now,
//           cache_[id] = bytes;                        // so re-check state after every await
//           co_return bytes;
//       }
//   private:
//       std::map<std::string, Bytes> cache_;           // touched only on the actor
//   };
//
// The caller of `load` resumes on its own executor once the operation ends. An actor must outlive
// its operations: keep it for the process's lifetime, or in a shared_ptr the operations hold.
#pragma once

#include "platform/concurrency/executor.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/worker_pool.h"

#include <deque>
#include <memory>
#include <mutex>

namespace concurrency {

/// Runs posted jobs one at a time, in the order posted, on threads of an underlying executor (the
/// shared worker pool by default); never two at once, so what only its jobs touch needs no lock.
///
/// THREAD-SAFETY: `post` and `isCurrent` from any thread. Destroy it only once nothing is queued
/// on it (its operations have ended).
class SerialExecutor final : public Executor {
public:
    explicit SerialExecutor(Executor& target = WorkerPool::shared());
    ~SerialExecutor() override;
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(Job job) override;
    bool isCurrent() const override;

private:
    struct Queue;
    static void runNext(const std::shared_ptr<Queue>& queue);

    Executor& target_;
    std::shared_ptr<Queue> queue_;
};

/// Base of an actor: owns its serial executor.
class Actor {
public:
    explicit Actor(Executor& target = WorkerPool::shared()) : executor_(target) {}
    virtual ~Actor() = default;

    /// The actor's serial executor.
    SerialExecutor& executor() { return executor_; }

protected:
    /// `co_await onActor()` first in every operation: moves the operation onto the actor.
    ResumeOn onActor() { return resumeOn(executor_); }

private:
    SerialExecutor executor_;
};

} // namespace concurrency
