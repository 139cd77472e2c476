#include "platform/concurrency/Executor.h"

namespace tavrin::concurrency {

namespace {
thread_local Executor* currentExecutor = nullptr;
}

Executor* Executor::current() noexcept {
    return currentExecutor;
}

void Executor::runJob(Job& job) noexcept {
    Executor* previous = currentExecutor;
    currentExecutor = this;
    job();
    currentExecutor = previous;
}

}  // namespace tavrin::concurrency
