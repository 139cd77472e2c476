#pragma once
// Worker threads taking jobs from one FIFO queue. Each thread first runs the start hook, if any.
// With several threads jobs run concurrently (the application's global executor); with one thread
// it is a serial executor with a thread of its own (what makeDedicatedExecutor() makes).
//
// Releasing the pool does not cancel its work: while jobs are queued or running the pool keeps
// itself alive, so every job enqueued before the last handle went away still runs, in order, and
// the threads end once the queue is empty. The pool may therefore be destroyed by one of its own
// jobs, on its own thread.
//
// In a pool of several threads, a worker that runs out of jobs spins briefly before it sleeps; a
// worker that takes a job while nobody else polls wakes a sleeper to poll in its place, and
// enqueue() wakes one only when no worker polls or is being woken. So a busy pool takes jobs
// without a system call each. A pool of one thread sleeps as soon as it has no job.

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "platform/concurrency/Executor.h"

namespace tavrin::concurrency {

class ThreadPool final : public Executor {
  public:
    explicit ThreadPool(std::size_t threadCount, Job onThreadStart = {});
    // Ends the threads (which are idle by then: the pool lives while it has work).
    ~ThreadPool() override;

    void enqueue(Job job) override;

  private:
    struct Queue;
    void work(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_;  // shared with the threads, which may outlive this object
    std::vector<std::thread> threads_;
};

}  // namespace tavrin::concurrency
