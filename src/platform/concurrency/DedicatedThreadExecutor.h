#pragma once
// A serial executor with a thread of its own. The thread runs the start hook first (the dispatch
// layer raises its priority there), then the jobs one at a time in FIFO order.
// Obtain one through makeDedicatedExecutor() (Runtime.h), so that tests get a deterministic one.

#include <memory>
#include <thread>

#include "platform/concurrency/Executor.h"

namespace tavrin::concurrency {

class DedicatedThreadExecutor final : public Executor {
  public:
    explicit DedicatedThreadExecutor(Job onThreadStart = {});
    // Ends the thread after the job it is running; jobs not yet started are dropped. May be
    // destroyed from one of its own jobs.
    ~DedicatedThreadExecutor() override;

    void enqueue(Job job) override;

  private:
    struct Queue;
    void work(const std::shared_ptr<Queue>& queue, Job onThreadStart);

    std::shared_ptr<Queue> queue_;  // shared with the thread, which may outlive this object
    std::thread thread_;
};

}  // namespace tavrin::concurrency
