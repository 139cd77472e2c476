#pragma once
// A fixed set of worker threads taking jobs from one FIFO queue; jobs may run concurrently.
// The application's global executor is one of these.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/concurrency/Executor.h"

namespace tavrin::concurrency {

class ThreadPool final : public Executor {
  public:
    explicit ThreadPool(std::size_t threadCount);
    // Stops the workers once the job each is running ends; jobs not yet started are dropped.
    // Must not be destroyed from one of its own jobs.
    ~ThreadPool() override;

    void enqueue(Job job) override;

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tavrin::concurrency
