#pragma once
// The process-wide pieces of the runtime, resolved at each use so that a test can swap them all
// (TestRuntime does). Install them at start-up, before any work runs; each setter returns what it
// replaced, so the caller can put it back.
//
// Who runs what, in the application:
//   main executor    the main thread (the application installs one that posts to the Qt loop);
//                    the model and the UI run here.
//   global executor  a small thread pool: serial executors (actors) and free-running loops.
//   dedicated        a serial executor on a thread of its own (the dispatch layer's IO queue).
//   clock            the steady clock, with one timer thread that only enqueues wake-ups.

#include <functional>
#include <memory>

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Executor.h"

namespace tavrin::concurrency {

// The main actor's executor. Throws std::logic_error while none is installed.
Executor& mainExecutor();
std::shared_ptr<Executor> setMainExecutor(std::shared_ptr<Executor> executor);

// Concurrent executor for loops and for the jobs of serial executors; by default a small thread
// pool created on first use.
Executor& globalExecutor();
std::shared_ptr<Executor> setGlobalExecutor(std::shared_ptr<Executor> executor);

// The clock that sleepFor() waits on; by default the steady clock.
Clock& clock();
std::shared_ptr<Clock> setClock(std::shared_ptr<Clock> clock);

// A serial executor with a thread of its own (a one-thread ThreadPool) whose first act is
// `onThreadStart`. Releasing it cancels nothing: the jobs already queued still run.
using DedicatedExecutorFactory = std::function<std::shared_ptr<Executor>(Job onThreadStart)>;
std::shared_ptr<Executor> makeDedicatedExecutor(Job onThreadStart = {});
DedicatedExecutorFactory setDedicatedExecutorFactory(DedicatedExecutorFactory factory);

// Runs `job` on `target` and returns once it has run; an exception it throws is rethrown here.
// Runs it in place when the caller already runs on `target`. Otherwise the calling thread blocks,
// or, when a blocking-wait driver is installed (TestRuntime), runs ready jobs itself until the job
// has run, and throws std::logic_error if nothing is left that could run it.
void runSync(Executor& target, std::function<void()> job);

// Runs one ready job on the calling thread; false when there was none.
using BlockingWaitDriver = std::function<bool()>;
BlockingWaitDriver setBlockingWaitDriver(BlockingWaitDriver driver);

}  // namespace tavrin::concurrency
