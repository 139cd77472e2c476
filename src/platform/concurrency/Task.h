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
// suspensions. Dropping the handle does not cancel the task.
//
// An error thrown out of the body ends the task and is kept in it: `co_await task.value()`
// rethrows it (to every awaiter). An error that nothing has awaited by the time the last handle is
// gone is written to stderr once, with the task's name; the program carries on.

#include <concepts>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/concurrency/Async.h"
#include "platform/concurrency/FrameCache.h"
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
        void unhandled_exception() noexcept {}  // driveTask() catches everything
        static void* operator new(std::size_t size) { return allocateFrame(size); }
        static void operator delete(void* frame, std::size_t size) noexcept {
            freeFrame(frame, size);
        }
    };
    std::coroutine_handle<promise_type> handle;
};

template <class Body>
TaskDriver driveTask(std::shared_ptr<TaskState> state, Body body) {
    std::exception_ptr error;
    try {
        co_await body();
    } catch (...) {
        error = std::current_exception();
    }
    state->finish(std::move(error));
}

// `co_await task.value()`: resumes on the awaiting coroutine's executor once the task has ended.
class TaskValueAwaiter {
  public:
    explicit TaskValueAwaiter(std::shared_ptr<TaskState> state) noexcept
        : state_(std::move(state)) {}
    TaskValueAwaiter(const TaskValueAwaiter&) = delete;
    TaskValueAwaiter& operator=(const TaskValueAwaiter&) = delete;
    ~TaskValueAwaiter() {
        if (waiting_) state_->removeWaiter(waiting_);  // the awaiting coroutine was destroyed
    }

    bool await_ready() const { return state_->isFinished(); }
    bool await_suspend(std::coroutine_handle<> self) {
        waiting_ = self;
        // Once added, the coroutine may resume on another thread at once: nothing after this.
        if (state_->addWaiter(self, currentExecutor(), TaskState::current())) {
            return true;
        }
        waiting_ = nullptr;
        return false;
    }
    void await_resume() {
        waiting_ = nullptr;
        if (auto error = state_->takeError()) std::rethrow_exception(error);
    }

  private:
    std::shared_ptr<TaskState> state_;
    std::coroutine_handle<> waiting_;
};

}  // namespace detail

class Task {
  public:
    Task() = default;  // no task

    // `name` appears in the report of an error nothing awaited.
    template <class Body>
    requires std::same_as<std::invoke_result_t<Body&>, Async<void>>
    static Task start(Executor& executor, Body body, std::string name = {}) {
        auto state = std::allocate_shared<detail::TaskState>(
            detail::FrameAllocator<detail::TaskState>(), std::move(name));
        auto driver = detail::driveTask(state, std::move(body));
        state->adopt(driver.handle);
        detail::resumeLater(executor.shared_from_this(), driver.handle, state.get());
        return Task(std::move(state));
    }

    static Task start(Executor& executor, Async<void> body, std::string name = {}) {
        return start(
            executor, [body = std::move(body)]() mutable { return std::move(body); },
            std::move(name));
    }

    // Any thread. Cancelling a finished task, or twice, does nothing more.
    void cancel() const {
        if (state_) state_->cancel();
    }
    bool isCancelled() const { return state_ && state_->isCancelled(); }
    bool isFinished() const { return state_ && state_->isFinished(); }
    explicit operator bool() const noexcept { return state_ != nullptr; }

    // `co_await task.value()` waits for the task to end and rethrows what its body threw.
    // Throws std::logic_error on a handle without a task.
    detail::TaskValueAwaiter value() const {
        if (!state_) throw std::logic_error("value() of no task");
        return detail::TaskValueAwaiter(state_);
    }

  private:
    explicit Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::TaskState> state_;
};

}  // namespace tavrin::concurrency
