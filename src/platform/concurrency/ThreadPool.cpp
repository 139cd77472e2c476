#include "platform/concurrency/ThreadPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tavrin::concurrency {

namespace {

// Polling before a worker sleeps: longer than the gap between the jobs of a chain of hops, short
// enough not to matter to an idle application. One worker at most polls, and only in a pool of
// several: a thread of its own serves a queue fed from outside at its own pace (the IO queue gets
// one job a device cycle), where polling after each job would almost never find the next one.
constexpr auto spinTime = std::chrono::microseconds(20);
constexpr int maxSpinning = 1;

void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void pollFor(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + spinTime;
    for (unsigned round = 1; !flag; ++round) {
        pause();
        if (round % 32 == 0 && std::chrono::steady_clock::now() >= until) return;
    }
}

// The queue's critical sections are a few instructions long: trying for a moment before blocking
// keeps a contended lock from costing a sleep and a wake-up system call.
void lockBriefly(std::unique_lock<std::mutex>& lock) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (lock.try_lock()) return;
        pause();
    }
    lock.lock();
}

}  // namespace

struct ThreadPool::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::size_t sleeping = 0;  // workers waiting on `wake`
    std::size_t waking = 0;    // of those, notified and not yet awake
    bool stopping = false;
    // Set while jobs are queued or running, so that releasing the pool lets them finish.
    std::shared_ptr<Executor> keepAlive;
    std::atomic<std::size_t> outstanding = 0;  // jobs queued or running
    std::atomic<bool> hasJobs = false;         // !jobs.empty(), for spinning workers
    std::atomic<int> spinning = 0;  // workers polling `hasJobs` (counted before they check)
    bool polls = false;             // set before the workers start

    // Called with the lock held: whether a sleeper should be woken for the queued jobs. One wake
    // at a time, and none while someone polls.
    bool takeWake() {
        if (spinning > 0 || waking > 0 || sleeping == 0) return false;
        ++waking;
        return true;
    }
};

ThreadPool::ThreadPool(std::size_t threadCount, Job onThreadStart)
    : queue_(std::make_shared<Queue>()) {
    queue_->polls = threadCount > 1;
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
            thread.detach();  // released by its own job's end; the thread then ends by itself
        } else {
            thread.join();
        }
    }
}

void ThreadPool::enqueue(Job job) {
    bool wakeOne;
    {
        std::unique_lock lock(queue_->mutex, std::defer_lock);
        lockBriefly(lock);
        queue_->jobs.push_back(std::move(job));
        queue_->hasJobs = true;
        ++queue_->outstanding;
        if (!queue_->keepAlive) queue_->keepAlive = shared_from_this();
        wakeOne = queue_->takeWake();
    }
    if (wakeOne) queue_->wake.notify_one();
}

// Touches `this` only through runJob(), while `keepAlive` holds the pool.
void ThreadPool::work(const std::shared_ptr<Queue>& queue) {
    std::unique_lock lock(queue->mutex);
    for (;;) {
        for (bool spun = false; queue->jobs.empty();) {
            if (queue->stopping) return;
            if (!spun && queue->polls) {
                spun = true;
                const bool mayPoll = queue->spinning.fetch_add(1) < maxSpinning;
                lock.unlock();
                if (mayPoll) pollFor(queue->hasJobs);
                --queue->spinning;
                lockBriefly(lock);
                continue;
            }
            ++queue->sleeping;
            queue->wake.wait(lock);
            --queue->sleeping;
            if (queue->waking > 0) --queue->waking;
            spun = false;
        }
        Job job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        queue->hasJobs = !queue->jobs.empty();
        // Leaving the queue unwatched: a sleeper takes over polling, so that whoever enqueues next
        // finds a worker awake and makes no system call.
        const bool wakeAnother = queue->takeWake();
        lock.unlock();
        if (wakeAnother) queue->wake.notify_one();

        runJob(job);
        job = nullptr;  // its captures may be the last owners of anything, the pool included

        if (--queue->outstanding == 0) {
            std::shared_ptr<Executor> release;
            lockBriefly(lock);
            if (queue->outstanding == 0) release = std::move(queue->keepAlive);
            lock.unlock();
            release.reset();  // may destroy the pool, on this thread
        }
        lockBriefly(lock);
    }
}

}  // namespace tavrin::concurrency
