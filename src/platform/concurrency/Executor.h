#pragma once
// Executors run jobs. Every job runs with its executor as the thread's "current executor", which is
// how a coroutine knows where to come back to after an awaited call.
//
// Executors are always owned by std::shared_ptr (create them with std::make_shared): coroutines
// and pending jobs keep the executor they will resume on alive.

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

namespace tavrin::concurrency {

// A unit of work. An exception escaping a job is written to stderr and goes no further; the
// executor carries on with its next job.
using Job = std::function<void()>;

class Executor : public std::enable_shared_from_this<Executor> {
  public:
    virtual ~Executor() = default;

    // Schedules the job; callable from any thread. The job runs later, never inside enqueue().
    virtual void enqueue(Job job) = 0;

    // The executor whose job the calling thread is running; null outside any job.
    static Executor* current() noexcept;

  protected:
    // Runs the job with this executor as the current one (restoring the previous one after).
    void runJob(Job& job) noexcept;
};

namespace detail {
// Writes "tavrin: <what>: <the error's message>" to stderr.
void reportError(std::string_view what, const std::exception_ptr& error) noexcept;
}  // namespace detail

}  // namespace tavrin::concurrency
