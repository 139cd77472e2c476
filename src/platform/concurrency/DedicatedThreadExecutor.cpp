#include "platform/concurrency/DedicatedThreadExecutor.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tavrin::concurrency {

struct DedicatedThreadExecutor::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
};

DedicatedThreadExecutor::DedicatedThreadExecutor(Job onThreadStart)
    : queue_(std::make_shared<Queue>()),
      thread_([this, queue = queue_, hook = std::move(onThreadStart)]() mutable {
          work(queue, std::move(hook));
      }) {}

DedicatedThreadExecutor::~DedicatedThreadExecutor() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->wake.notify_one();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the job running now is the last; the thread then ends by itself
    } else {
        thread_.join();
    }
}

void DedicatedThreadExecutor::enqueue(Job job) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_one();
}

// Touches `this` only through runJob(), and only while the executor is alive: a job that destroys
// it is the last one this thread runs.
void DedicatedThreadExecutor::work(const std::shared_ptr<Queue>& queue, Job onThreadStart) {
    if (onThreadStart) onThreadStart();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
            if (queue->stopping) return;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        runJob(job);
    }
}

}  // namespace tavrin::concurrency
