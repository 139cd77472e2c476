#pragma once
// Runs its jobs one at a time, in the order they were enqueued, each as a job of the global
// executor (the thread pool in the application, the test loop under TestRuntime), never on the
// main thread. An actor owns one. Releasing it cancels nothing: while it has jobs, its turn queued
// on the global executor keeps it alive, so they all still run.

#include <deque>
#include <memory>
#include <mutex>

#include "platform/concurrency/Executor.h"

namespace tavrin::concurrency {

class SerialExecutor final : public Executor {
  public:
    void enqueue(Job job) override;

  private:
    void runNext();

    std::mutex mutex_;
    std::deque<Job> jobs_;
    bool scheduled_ = false;  // a runNext() is queued on the global executor or running
};

}  // namespace tavrin::concurrency
