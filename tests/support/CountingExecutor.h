#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "platform/concurrency/Executor.h"

namespace tavrin {

// Passes every job on to `inner` and counts them: install it in place of the main or the global
// executor to count the tasks an operation starts or the jobs that reach the actors.
class CountingExecutor final : public concurrency::Executor {
  public:
    explicit CountingExecutor(std::shared_ptr<concurrency::Executor> inner)
        : inner_(std::move(inner)) {}
    void enqueue(concurrency::Job job) override {
        count_.fetch_add(1, std::memory_order_relaxed);
        inner_->enqueue(std::move(job));
    }
    long count() const { return count_.load(std::memory_order_relaxed); }

  private:
    std::shared_ptr<concurrency::Executor> inner_;
    std::atomic<long> count_ = 0;
};

}  // namespace tavrin
