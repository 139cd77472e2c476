#pragma once
// The state of one unstructured task, shared by its handle (Task), the jobs that resume its
// coroutines and a sleep it is suspended in. Internal to the runtime: use Task and isCancelled().

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/concurrency/Executor.h"

namespace tavrin::concurrency {

// Whether the task that the calling coroutine runs in has been cancelled; false outside any task.
bool isCancelled() noexcept;

namespace detail {

class TaskState : public std::enable_shared_from_this<TaskState> {
  public:
    explicit TaskState(std::string name = {}) : name_(std::move(name)) {}
    // Reports an error that no awaiter has taken, once, with the task's name.
    ~TaskState();
    TaskState(const TaskState&) = delete;
    TaskState& operator=(const TaskState&) = delete;

    bool isCancelled() const;
    bool isFinished() const;

    // Sets the flag and wakes the sleep the task is suspended in, if any.
    void cancel();
    // A suspending sleep registers how to wake it early; false when the task is already cancelled.
    bool setWaker(Job wake);
    void clearWaker();

    // The outermost coroutine of the task; destroyed by abandonUnfinishedTasks() if never finished.
    void adopt(std::coroutine_handle<> root);
    // The body has ended, with the error it threw if any; resumes the coroutines awaiting it.
    void finish(std::exception_ptr error);
    // Marks the task finished without running it further; the root, for the caller to destroy.
    std::coroutine_handle<> abandon();

    // A coroutine awaiting the task's end, resumed on `executor` as part of `task`; false when the
    // task has already finished.
    bool addWaiter(std::coroutine_handle<> waiter, std::shared_ptr<Executor> executor,
                   TaskState* task);
    void removeWaiter(std::coroutine_handle<> waiter);
    // What the body threw (null when it returned); the error now counts as awaited.
    std::exception_ptr takeError();

    // The task whose coroutine the calling thread is running; null outside any task.
    static TaskState* current() noexcept;

  private:
    friend class TaskRegistry;

    struct Waiter {
        std::coroutine_handle<> handle;
        std::shared_ptr<Executor> executor;
        TaskState* task;
    };

    const std::string name_;
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    bool finished_ = false;
    Job waker_;
    std::coroutine_handle<> root_;
    std::exception_ptr error_;
    bool errorTaken_ = false;
    std::vector<Waiter> waiters_;
    // In the registry of unfinished tasks (guarded by its shard's lock).
    TaskState* previousUnfinished_ = nullptr;
    TaskState* nextUnfinished_ = nullptr;
    bool listed_ = false;
};

// Enqueues a job on `executor` that resumes `handle` as part of `task` (at once, on the calling
// thread, when `executor` is null).
void resumeLater(const std::shared_ptr<Executor>& executor, std::coroutine_handle<> handle,
                 TaskState* task);

// Same, as part of the calling thread's current task.
void resumeLater(const std::shared_ptr<Executor>& executor, std::coroutine_handle<> handle);

// The current executor as a shared pointer; null outside any job.
std::shared_ptr<Executor> currentExecutor();

// Coroutines hand control to each other through a loop on the stack of whoever resumed the first
// of them, so a chain of awaits, however long or deep, never nests calls (the tail call that plain
// symmetric transfer needs is not emitted in unoptimised or sanitised builds).
//
// Resumes `handle` and runs every coroutine handed over to the loop until one suspends for real.
void runCoroutine(std::coroutine_handle<> handle) noexcept;
// For await_suspend: `next` runs as soon as the calling coroutine has suspended. Returns what
// await_suspend returns.
std::coroutine_handle<> handOver(std::coroutine_handle<> next) noexcept;

}  // namespace detail

// Tasks that have started and not finished, in the whole process: for tests that check that
// nothing is left running.
std::size_t unfinishedTaskCount();

// For test teardown: destroys the coroutines of every task that has not finished (suspended in a
// sleep, or waiting for a job that will never run). Call only once nothing can resume them: after
// the queues that could hold their jobs and the clock's timers have been dropped.
void abandonUnfinishedTasks();

}  // namespace tavrin::concurrency
