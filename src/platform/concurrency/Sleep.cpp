#include "platform/concurrency/Sleep.h"

#include "platform/concurrency/Runtime.h"
#include "platform/concurrency/TaskState.h"

namespace tavrin::concurrency::detail {

struct PendingSleep {
    std::coroutine_handle<> handle;
    std::shared_ptr<Executor> executor;
    std::shared_ptr<TaskState> task;
    std::shared_ptr<Clock> clock;
    std::atomic<bool> woken = false;
    std::atomic<Clock::TimerId> timer = 0;

    // Called by the timer or by cancellation, whichever comes first.
    void wake() {
        if (!woken.exchange(true)) resumeLater(executor, handle, task.get());
    }
};

bool SleepAwaiter::await_ready() const noexcept {
    return duration_ <= Clock::Duration::zero() || isCancelled();
}

bool SleepAwaiter::await_suspend(std::coroutine_handle<> self) {
    auto pending = std::make_shared<PendingSleep>();
    pending->handle = self;
    pending->executor = currentExecutor();
    if (auto* task = TaskState::current()) pending->task = task->shared_from_this();
    Clock& source = clock();
    pending->clock = source.shared_from_this();
    const auto deadline = source.now() + duration_;
    pending_ = pending;
    // From here on the coroutine may be resumed on another thread: use only locals.
    if (pending->task && !pending->task->setWaker([pending] { pending->wake(); })) {
        return false;  // cancelled meanwhile; await_resume() finds no timer
    }
    const auto timer = source.schedule(deadline, [pending] { pending->wake(); });
    pending->timer = timer;
    if (pending->woken) source.cancel(timer);
    return true;
}

void SleepAwaiter::await_resume() noexcept {
    if (!pending_) return;
    if (pending_->task) pending_->task->clearWaker();
    if (auto timer = pending_->timer.load()) pending_->clock->cancel(timer);
}

}  // namespace tavrin::concurrency::detail
