/*
 * A thread-local pointer names the executor whose job is running; runJob() sets it around the job
 * and reports an escaping exception on stderr.
 */
#include "platform/concurrency/Executor.h"

#include <cstdio>

namespace tavrin::concurrency {

namespace {
thread_local Executor* currentExecutor = nullptr;
}

Executor* Executor::current() noexcept {
    return currentExecutor;
}

void Executor::runJob(Job& job) noexcept {
    // Jobs nest: a SerialExecutor's job runs inside a job of the global executor, which must be
    // current again afterwards.
    Executor* previous = currentExecutor;
    currentExecutor = this;
    try {
        job();
    } catch (...) {
        detail::reportError("a job threw", std::current_exception());
    }
    currentExecutor = previous;
}

namespace detail {

void reportError(std::string_view what, const std::exception_ptr& error) noexcept {
    // A string_view need not be null-terminated, so its length goes to printf as an int precision.
    const int length = static_cast<int>(what.size());
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "tavrin: %.*s: %s\n", length, what.data(), exception.what());
    } catch (...) {
        std::fprintf(stderr, "tavrin: %.*s: an exception that is not a std::exception\n", length,
                     what.data());
    }
}

}  // namespace detail

}  // namespace tavrin::concurrency
