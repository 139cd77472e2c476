#pragma once
// Worker threads taking jobs from one FIFO queue. Each thread first runs the start hook, if any.
// With several threads jobs run concurrently (the application's global executor); with one thread
// it is a serial executor with a thread of its own (what makeDedicatedExecutor() makes).

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "platform/concurrency/Executor.h"

namespace tavrin::concurrency {

class ThreadPool final : public Executor {
  public:
    explicit ThreadPool(std::size_t threadCount, Job onThreadStart = {});
    // Ends the threads after the jobs they are running; jobs not yet started are dropped. May be
    // destroyed from one of its own jobs.
    ~ThreadPool() override;

    void enqueue(Job job) override;

  private:
    struct Queue;
    void work(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_;  // shared with the threads, which may outlive this object
    std::vector<std::thread> threads_;
};

}  // namespace tavrin::concurrency
