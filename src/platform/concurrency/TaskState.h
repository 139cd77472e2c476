#pragma once
// The state of one unstructured task, shared by its handle (Task), the jobs that resume its
// coroutines and a sleep it is suspended in. Internal to the runtime: use Task and isCancelled().

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/concurrency/Executor.h"

namespace tavrin::concurrency {

// Whether the task that the calling coroutine runs in has been cancelled; false outside any task.
bool isCancelled() noexcept;

namespace detail {

class TaskState : public std::enable_shared_from_this<TaskState> {
  public:
    TaskState() = default;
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
    void markFinished();
    // Marks the task finished without running it further; the root, for the caller to destroy.
    std::coroutine_handle<> abandon();

    // The task whose coroutine the calling thread is running; null outside any task.
    static TaskState* current() noexcept;

  private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    bool finished_ = false;
    Job waker_;
    std::coroutine_handle<> root_;
};

// Enqueues a job on `executor` that resumes `handle` as part of `task`.
void resumeLater(std::shared_ptr<Executor> executor, std::coroutine_handle<> handle,
                 std::shared_ptr<TaskState> task);

// Same, as part of the calling thread's current task.
void resumeLater(std::shared_ptr<Executor> executor, std::coroutine_handle<> handle);

// The current executor as a shared pointer; null outside any job.
std::shared_ptr<Executor> currentExecutor();

}  // namespace detail

// For test teardown: destroys the coroutines of every task that has not finished (suspended in a
// sleep, or waiting for a job that will never run). Call only once nothing can resume them: after
// the queues that could hold their jobs and the clock's timers have been dropped.
void abandonUnfinishedTasks();

}  // namespace tavrin::concurrency
