#pragma once
// `co_await sleepFor(duration)`: suspends on the installed clock (Runtime.h) and resumes on the
// same executor at the deadline, or at once when the task is cancelled, before or during the
// sleep. It never throws: a caller that cares looks at isCancelled() afterwards. While suspended
// it holds no executor, so an actor runs its other jobs meanwhile.

#include <atomic>
#include <coroutine>
#include <memory>

#include "platform/concurrency/Clock.h"

namespace tavrin::concurrency {

namespace detail {

struct PendingSleep;

class SleepAwaiter {
  public:
    explicit SleepAwaiter(Clock::Duration duration) noexcept : duration_(duration) {}
    bool await_ready() const noexcept;
    bool await_suspend(std::coroutine_handle<> self);
    void await_resume() noexcept;

  private:
    Clock::Duration duration_;
    std::shared_ptr<PendingSleep> pending_;
};

}  // namespace detail

inline detail::SleepAwaiter sleepFor(Clock::Duration duration) noexcept {
    return detail::SleepAwaiter(duration);
}

}  // namespace tavrin::concurrency
