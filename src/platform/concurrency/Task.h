#pragma once
// Task: an unstructured task. It starts as a job of the given executor and runs an Async<void>
// to its end; every coroutine it awaits runs as part of the task and can read isCancelled().
//
//   auto task = Task::start(mainExecutor(), [weak = std::weak_ptr(model)]() -> Async<void> {
//       while (!isCancelled()) {
//           if (auto model = weak.lock()) co_await model->tick(); else co_return;
//           co_await sleepFor(std::chrono::milliseconds(120));
//       }
//   });
//   task.cancel();   // the pending sleep ends at once; the loop sees the flag
//
// The body callable lives as long as the task, so a lambda's captures stay valid across its
// suspensions. Dropping the handle does not cancel the task. A task body must not throw: an
// exception escaping it ends the program.

#include <concepts>
#include <exception>
#include <memory>
#include <utility>

#include "platform/concurrency/Async.h"
#include "platform/concurrency/TaskState.h"

namespace tavrin::concurrency {

namespace detail {

// The outermost coroutine of a task: started by a job, frees itself at its end.
struct TaskDriver {
    struct promise_type {
        TaskDriver get_return_object() noexcept {
            return {std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

template <class Body>
TaskDriver driveTask(std::shared_ptr<TaskState> state, Body body) {
    co_await body();
    state->markFinished();
}

}  // namespace detail

class Task {
  public:
    Task() = default;  // no task

    template <class Body>
    requires std::same_as<std::invoke_result_t<Body&>, Async<void>>
    static Task start(Executor& executor, Body body) {
        auto state = std::make_shared<detail::TaskState>();
        auto driver = detail::driveTask(state, std::move(body));
        state->adopt(driver.handle);
        detail::resumeLater(executor.shared_from_this(), driver.handle, state);
        return Task(std::move(state));
    }

    static Task start(Executor& executor, Async<void> body) {
        return start(executor, [body = std::move(body)]() mutable { return std::move(body); });
    }

    // Any thread. Cancelling a finished task, or twice, does nothing more.
    void cancel() const {
        if (state_) state_->cancel();
    }
    bool isCancelled() const { return state_ && state_->isCancelled(); }
    bool isFinished() const { return state_ && state_->isFinished(); }
    explicit operator bool() const noexcept { return state_ != nullptr; }

  private:
    explicit Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::TaskState> state_;
};

}  // namespace tavrin::concurrency
