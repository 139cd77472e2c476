#include "platform/concurrency/Clock.h"

namespace tavrin::concurrency {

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

Job TimerQueue::popNext() {
    auto first = timers_.begin();
    Job fire = std::move(first->second);
    deadlines_.erase(first->first.second);
    timers_.erase(first);
    return fire;
}

SteadyClock::SteadyClock() : thread_([this] { run(); }) {}

SteadyClock::~SteadyClock() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

Clock::TimePoint SteadyClock::now() const {
    return std::chrono::steady_clock::now();
}

Clock::TimerId SteadyClock::schedule(TimePoint deadline, Job fire) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = timers_.add(deadline, std::move(fire));
    }
    changed_.notify_one();
    return id;
}

void SteadyClock::cancel(TimerId timer) {
    std::lock_guard lock(mutex_);
    timers_.remove(timer);
}

void SteadyClock::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (timers_.empty()) {
            changed_.wait(lock);
        } else if (timers_.nextDeadline() > now()) {
            changed_.wait_until(lock, timers_.nextDeadline());
        } else {
            Job fire = timers_.popNext();
            lock.unlock();
            fire();
            lock.lock();
        }
    }
}

}  // namespace tavrin::concurrency
