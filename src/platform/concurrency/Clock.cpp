/*
 * Timers are kept in a map sorted by deadline and id, beside an index from id to deadline.
 * schedule() adds to both under a mutex and wakes the timer thread, which waits for the first
 * deadline, takes that job out and runs it with the mutex released. The mutex, queue and stop flag
 * sit in a block that the clock shares with its thread, so the thread can finish after the clock
 * is gone.
 */
#include "platform/concurrency/Clock.h"

#include <condition_variable>
#include <mutex>

#include "platform/concurrency/ThreadName.h"

namespace tavrin::concurrency {

// The id breaks ties: of two timers with the same deadline, id 4 fires before id 5. Ids start at
// 1, and SleepAwaiter reads 0 as no timer.
Clock::TimerId TimerQueue::add(Clock::TimePoint deadline, Job fire) {
    const Clock::TimerId id = nextId_++;
    timers_.emplace(std::pair(deadline, id), std::move(fire));
    deadlines_.emplace(id, deadline);
    return id;
}

bool TimerQueue::remove(Clock::TimerId timer) {
    auto found = deadlines_.find(timer);
    if (found == deadlines_.end()) return false;
    timers_.erase(std::pair(found->second, timer));
    deadlines_.erase(found);
    return true;
}

// The queue must not be empty. The id is read out of the first entry before that entry is erased.
Job TimerQueue::popNext() {
    auto first = timers_.begin();
    Job fire = std::move(first->second);
    deadlines_.erase(first->first.second);
    timers_.erase(first);
    return fire;
}

struct SteadyClock::Timers {
    std::mutex mutex;
    std::condition_variable changed;
    TimerQueue queue;
    bool stopping = false;
};

SteadyClock::SteadyClock()
    : timers_(std::make_shared<Timers>()), thread_([timers = timers_] {
          nameCurrentThread("tavrin-timers");
          run(timers);
      }) {}

SteadyClock::~SteadyClock() {
    TimerQueue dropped;  // destroyed after the lock is released
    {
        std::lock_guard lock(timers_->mutex);
        timers_->stopping = true;
        std::swap(dropped, timers_->queue);
    }
    timers_->changed.notify_one();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // released by a fired job: the thread ends once that job is gone
    } else {
        thread_.join();
    }
}

Clock::TimePoint SteadyClock::now() const {
    return std::chrono::steady_clock::now();
}

Clock::TimerId SteadyClock::schedule(TimePoint deadline, Job fire) {
    TimerId id;
    {
        std::lock_guard lock(timers_->mutex);
        id = timers_->queue.add(deadline, std::move(fire));
    }
    timers_->changed.notify_one();
    return id;
}

void SteadyClock::cancel(TimerId timer) {
    // The thread needs no wake-up here: at worst it wakes at the old deadline, finds nothing due
    // and waits again.
    std::lock_guard lock(timers_->mutex);
    timers_->queue.remove(timer);
}

void SteadyClock::run(const std::shared_ptr<Timers>& timers) {
    std::unique_lock lock(timers->mutex);
    while (!timers->stopping) {
        if (timers->queue.empty()) {
            timers->changed.wait(lock);
        } else if (const auto next = timers->queue.nextDeadline();
                   next > std::chrono::steady_clock::now()) {
            timers->changed.wait_until(lock, next);
        } else {
            Job fire = timers->queue.popNext();
            // The job may call schedule() or cancel(), or end the clock, and each of these locks
            // this mutex.
            lock.unlock();
            fire();
            fire = nullptr;  // may release the clock itself
            lock.lock();
        }
    }
}

}  // namespace tavrin::concurrency
