#include "platform/concurrency/SerialExecutor.h"

#include "platform/concurrency/Runtime.h"

namespace tavrin::concurrency {

void SerialExecutor::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (scheduled_) return;
        scheduled_ = true;
    }
    // The queued job keeps this executor alive even if its owner goes away meanwhile.
    globalExecutor().enqueue(
        [self = std::static_pointer_cast<SerialExecutor>(shared_from_this())] { self->runNext(); });
}

// One job per turn on the global executor, so a busy actor does not hold a worker (or the test
// loop) for long.
void SerialExecutor::runNext() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    runJob(job);
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
            scheduled_ = false;
            return;
        }
    }
    globalExecutor().enqueue(
        [self = std::static_pointer_cast<SerialExecutor>(shared_from_this())] { self->runNext(); });
}

}  // namespace tavrin::concurrency
