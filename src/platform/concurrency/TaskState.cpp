#include "platform/concurrency/TaskState.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavrin::concurrency {

namespace {

thread_local detail::TaskState* currentTask = nullptr;
// The slot of the innermost runCoroutine() loop on this thread, if any.
thread_local std::coroutine_handle<>* handedOver = nullptr;

class CurrentTaskScope {
  public:
    explicit CurrentTaskScope(detail::TaskState* task) noexcept : previous_(currentTask) {
        currentTask = task;
    }
    ~CurrentTaskScope() { currentTask = previous_; }
    CurrentTaskScope(const CurrentTaskScope&) = delete;
    CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

  private:
    detail::TaskState* previous_;
};

}  // namespace

namespace detail {

// Tasks that have started and not finished, for abandonUnfinishedTasks(): intrusive lists in
// shards, so that tasks starting and ending on different threads rarely meet on one lock.
class TaskRegistry {
  public:
    static TaskRegistry& instance() {
        static auto* registry = new TaskRegistry;  // never destroyed: tasks may end at exit
        return *registry;
    }

    void add(TaskState& task) {
        Shard& shard = shardOf(task);
        std::lock_guard lock(shard.mutex);
        if (task.listed_) return;
        task.listed_ = true;
        task.nextUnfinished_ = shard.first;
        if (shard.first) shard.first->previousUnfinished_ = &task;
        shard.first = &task;
    }

    void remove(TaskState& task) {
        Shard& shard = shardOf(task);
        std::lock_guard lock(shard.mutex);
        if (!task.listed_) return;
        task.listed_ = false;
        (task.previousUnfinished_ ? task.previousUnfinished_->nextUnfinished_ : shard.first) =
            task.nextUnfinished_;
        if (task.nextUnfinished_)
            task.nextUnfinished_->previousUnfinished_ = task.previousUnfinished_;
        task.previousUnfinished_ = task.nextUnfinished_ = nullptr;
    }

    std::size_t size() {
        std::size_t count = 0;
        for (Shard& shard : shards_) {
            std::lock_guard lock(shard.mutex);
            for (TaskState* task = shard.first; task; task = task->nextUnfinished_) ++count;
        }
        return count;
    }

    // Empties the registry; the tasks in it that are still alive.
    std::vector<std::shared_ptr<TaskState>> takeAll() {
        std::vector<std::shared_ptr<TaskState>> tasks;
        for (Shard& shard : shards_) {
            std::lock_guard lock(shard.mutex);
            while (TaskState* task = shard.first) {
                shard.first = task->nextUnfinished_;
                task->listed_ = false;
                task->previousUnfinished_ = task->nextUnfinished_ = nullptr;
                if (auto alive = task->weak_from_this().lock()) tasks.push_back(std::move(alive));
            }
        }
        return tasks;
    }

  private:
    struct Shard {
        std::mutex mutex;
        TaskState* first = nullptr;
    };
    Shard& shardOf(const TaskState& task) {
        return shards_[(reinterpret_cast<std::uintptr_t>(&task) / alignof(TaskState)) %
                       shards_.size()];
    }

    std::array<Shard, 16> shards_;
};

}  // namespace detail

bool isCancelled() noexcept {
    return currentTask && currentTask->isCancelled();
}

namespace detail {

TaskState::~TaskState() {
    TaskRegistry::instance().remove(*this);
    if (error_ && !errorTaken_) {
        const std::string what =
            "task \"" + (name_.empty() ? std::string("unnamed") : name_) + "\" failed";
        reportError(what, error_);
    }
}

bool TaskState::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool TaskState::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void TaskState::cancel() {
    Job wake;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        wake = std::exchange(waker_, nullptr);
    }
    if (wake) wake();
}

bool TaskState::setWaker(Job wake) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    waker_ = std::move(wake);
    return true;
}

void TaskState::clearWaker() {
    std::lock_guard lock(mutex_);
    waker_ = nullptr;
}

void TaskState::adopt(std::coroutine_handle<> root) {
    {
        std::lock_guard lock(mutex_);
        root_ = root;
    }
    TaskRegistry::instance().add(*this);
}

void TaskState::finish(std::exception_ptr error) {
    std::vector<Waiter> waiters;
    Job waker;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        root_ = nullptr;
        waker = std::exchange(waker_, nullptr);
        error_ = std::move(error);
        waiters.swap(waiters_);
    }
    TaskRegistry::instance().remove(*this);
    for (auto& waiter : waiters) {
        resumeLater(waiter.executor, waiter.handle, waiter.task);
    }
}

std::coroutine_handle<> TaskState::abandon() {
    std::vector<Waiter> waiters;  // abandoned with their own tasks; destroyed after the lock
    Job waker;
    std::lock_guard lock(mutex_);
    finished_ = true;
    waker = std::exchange(waker_, nullptr);
    waiters.swap(waiters_);
    return std::exchange(root_, nullptr);
}

bool TaskState::addWaiter(std::coroutine_handle<> waiter, std::shared_ptr<Executor> executor,
                          TaskState* task) {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    waiters_.push_back({waiter, std::move(executor), task});
    return true;
}

void TaskState::removeWaiter(std::coroutine_handle<> waiter) {
    Waiter removed;
    std::lock_guard lock(mutex_);
    auto found = std::find_if(waiters_.begin(), waiters_.end(),
                              [&](const Waiter& each) { return each.handle == waiter; });
    if (found == waiters_.end()) return;
    removed = std::move(*found);
    waiters_.erase(found);
}

std::exception_ptr TaskState::takeError() {
    std::lock_guard lock(mutex_);
    errorTaken_ = true;
    return error_;
}

TaskState* TaskState::current() noexcept {
    return currentTask;
}

void resumeLater(const std::shared_ptr<Executor>& executor, std::coroutine_handle<> handle,
                 TaskState* task) {
    if (!executor) {
        CurrentTaskScope scope(task);
        runCoroutine(handle);
        return;
    }
    // The job holds neither the executor (a job waiting in a serial executor's own queue would
    // keep that executor alive for ever if it never ran) nor the task, which the task's outermost
    // coroutine holds while it is suspended; two plain pointers keep the job free of allocation.
    executor->enqueue([handle, task] {
        CurrentTaskScope scope(task);
        runCoroutine(handle);
    });
}

void resumeLater(const std::shared_ptr<Executor>& executor, std::coroutine_handle<> handle) {
    resumeLater(executor, handle, currentTask);
}

std::shared_ptr<Executor> currentExecutor() {
    Executor* executor = Executor::current();
    return executor ? executor->shared_from_this() : nullptr;
}

void runCoroutine(std::coroutine_handle<> handle) noexcept {
    std::coroutine_handle<> next = handle;
    std::coroutine_handle<>* outer = std::exchange(handedOver, &next);
    while (next) std::exchange(next, nullptr).resume();
    handedOver = outer;
}

std::coroutine_handle<> handOver(std::coroutine_handle<> next) noexcept {
    if (!handedOver) return next;  // resumed outside runCoroutine(): plain symmetric transfer
    *handedOver = next;
    return std::noop_coroutine();
}

}  // namespace detail

std::size_t unfinishedTaskCount() {
    return detail::TaskRegistry::instance().size();
}

void abandonUnfinishedTasks() {
    // Destroying a task's coroutines can release the last reference to something that starts
    // another task, so go round until none is left.
    for (auto tasks = detail::TaskRegistry::instance().takeAll(); !tasks.empty();
         tasks = detail::TaskRegistry::instance().takeAll()) {
        for (auto& task : tasks) {
            if (auto root = task->abandon()) root.destroy();
        }
    }
}

}  // namespace tavrin::concurrency
