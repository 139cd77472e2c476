#include "platform/concurrency/TaskState.h"

#include <set>
#include <utility>
#include <vector>

namespace tavrin::concurrency {

namespace {

thread_local detail::TaskState* currentTask = nullptr;

// Tasks that have started and not finished, for abandonUnfinishedTasks().
struct Registry {
    std::mutex mutex;
    std::set<detail::TaskState*> unfinished;
};

Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}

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

bool isCancelled() noexcept {
    return currentTask && currentTask->isCancelled();
}

namespace detail {

TaskState::~TaskState() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.unfinished.erase(this);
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
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.unfinished.insert(this);
}

void TaskState::markFinished() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        root_ = nullptr;
        waker_ = nullptr;
    }
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.unfinished.erase(this);
}

std::coroutine_handle<> TaskState::abandon() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    waker_ = nullptr;
    return std::exchange(root_, nullptr);
}

TaskState* TaskState::current() noexcept {
    return currentTask;
}

void resumeLater(std::shared_ptr<Executor> executor, std::coroutine_handle<> handle,
                 std::shared_ptr<TaskState> task) {
    if (!executor) {
        CurrentTaskScope scope(task.get());
        handle.resume();
        return;
    }
    // The job does not hold the executor: a job waiting in a serial executor's own queue would
    // keep that executor alive for ever if it never ran.
    executor->enqueue([handle, task = std::move(task)] {
        CurrentTaskScope scope(task.get());
        handle.resume();
    });
}

void resumeLater(std::shared_ptr<Executor> executor, std::coroutine_handle<> handle) {
    resumeLater(std::move(executor), handle,
                currentTask ? currentTask->shared_from_this() : nullptr);
}

std::shared_ptr<Executor> currentExecutor() {
    Executor* executor = Executor::current();
    return executor ? executor->shared_from_this() : nullptr;
}

}  // namespace detail

void abandonUnfinishedTasks() {
    // Destroying a task's coroutines can release the last reference to something that starts
    // another task, so go round until none is left.
    for (;;) {
        std::vector<std::shared_ptr<detail::TaskState>> tasks;
        {
            auto& reg = registry();
            std::lock_guard lock(reg.mutex);
            if (reg.unfinished.empty()) return;
            for (auto* task : reg.unfinished) {
                if (auto alive = task->weak_from_this().lock()) tasks.push_back(std::move(alive));
            }
            reg.unfinished.clear();
        }
        for (auto& task : tasks) {
            if (auto root = task->abandon()) root.destroy();
        }
    }
}

}  // namespace tavrin::concurrency
