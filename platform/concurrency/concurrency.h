// The concurrency layer in one include: how Swift's concurrency maps onto ours.
//
//   async throws -> T          Task<T> (task.h): lazy coroutine; failure is an exception
//   await f()                  co_await f()
//   Task { } / Task.detached   spawn(executor, body), spawnOnMain(body), spawnDetached(body)
//                              giving TaskHandle<T> (task_handle.h): many waiters, one result
//   @MainActor / MainActor.run MainExecutor::shared(); co_await resumeOn(MainExecutor::shared())
//   actor                      class X : public Actor, co_await onActor() first (serial_executor.h)
//   Task.checkCancellation()   checkCancellation(), isCancelled() (cancellation.h)
//   Task.sleep(for:)           co_await sleep(clock, duration) (sleep.h); clocks in clock.h
//   withThrowingTaskGroup      ThrowingTaskGroup<T> (task_group.h)
//   withCheckedContinuation    co_await withContinuation<T>(start) (continuation.h)
//
// Once-only lazy values shared across threads need nothing of ours: a function-local static is
// initialised once and safely (C++11 guarantees it), and std::call_once covers a member made on
// first use. Values confined to the main thread need no guard at all.
//
//   const Colour& highlightColour() {
//       static const Colour colour = Colour::systemRed();
//       return colour;
//   }
#pragma once

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/clock.h"
#include "platform/concurrency/continuation.h"
#include "platform/concurrency/executor.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/serial_executor.h"
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_group.h"
#include "platform/concurrency/task_handle.h"
#include "platform/concurrency/worker_pool.h"
