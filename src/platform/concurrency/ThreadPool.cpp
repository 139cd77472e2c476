#include "platform/concurrency/ThreadPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tavrin::concurrency {

struct ThreadPool::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
};

ThreadPool::ThreadPool(std::size_t threadCount, Job onThreadStart)
    : queue_(std::make_shared<Queue>()) {
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this, queue = queue_, onThreadStart] {
            if (onThreadStart) onThreadStart();
            work(queue);
        });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->wake.notify_all();
    for (auto& thread : threads_) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // the job running now is its last; the thread then ends by itself
        } else {
            thread.join();
        }
    }
}

void ThreadPool::enqueue(Job job) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_one();
}

// Touches `this` only through runJob(), and only while the pool is alive: a job that destroys it
// is the last one its thread runs.
void ThreadPool::work(const std::shared_ptr<Queue>& queue) {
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
