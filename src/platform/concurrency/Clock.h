#pragma once
// The time source behind sleepFor(): the steady clock in the application, a virtual clock under
// TestRuntime. Timers fire in deadline order, ties in the order they were scheduled.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "platform/concurrency/Executor.h"

namespace tavrin::concurrency {

class Clock : public std::enable_shared_from_this<Clock> {
  public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Calls `fire` once the deadline has passed, on the clock's own thread (the steady clock) or on
    // the thread that advances the virtual clock; `fire` should only hand work to an executor.
    virtual TimerId schedule(TimePoint deadline, Job fire) = 0;
    // Forgets a timer that has not fired; a no-op for one that has fired or is unknown.
    virtual void cancel(TimerId timer) = 0;
};

// Timers ordered by (deadline, scheduling order); shared by the clocks.
class TimerQueue {
  public:
    Clock::TimerId add(Clock::TimePoint deadline, Job fire);
    bool remove(Clock::TimerId timer);
    bool empty() const { return timers_.empty(); }
    Clock::TimePoint nextDeadline() const { return timers_.begin()->first.first; }
    Job popNext();

  private:
    std::map<std::pair<Clock::TimePoint, Clock::TimerId>, Job> timers_;
    std::map<Clock::TimerId, Clock::TimePoint> deadlines_;
    Clock::TimerId nextId_ = 1;
};

// std::chrono::steady_clock with one timer thread. A fired timer's job is destroyed on that thread
// outside every lock, so it may hold the clock's last reference: the clock then ends there and
// the thread finishes by itself. Timers still pending at destruction are dropped unfired.
class SteadyClock final : public Clock {
  public:
    SteadyClock();
    ~SteadyClock() override;

    TimePoint now() const override;
    TimerId schedule(TimePoint deadline, Job fire) override;
    void cancel(TimerId timer) override;

  private:
    struct Timers;
    static void run(const std::shared_ptr<Timers>& timers);

    std::shared_ptr<Timers> timers_;  // shared with the thread, which may outlive this object
    std::thread thread_;
};

}  // namespace tavrin::concurrency
