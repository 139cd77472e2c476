#pragma once
// TestRuntime: a deterministic runtime for tests. While it lives, the main executor, the global
// executor (so every actor), and every dedicated executor made with makeDedicatedExecutor() run
// their jobs on the test thread, in one FIFO order, only inside runUntilIdle(), advance() or a
// blocking runSync(); sleeps wait on a virtual clock that moves only in advance().
// Dedicated executors are serial executors here and do not run their thread-start hook.
//
//   TestRuntime runtime;
//   auto apps = runtime.run(hardware->audibleApps());   // awaited from the main actor
//   runtime.advance(std::chrono::seconds(2));           // fires the retry loop's sleep
//
// The destructor drops every job and timer still pending, destroys the coroutines of unfinished
// tasks and puts back what was installed before. One TestRuntime at a time, and no task of the
// real runtime beside it (its teardown would destroy that task too).

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "platform/concurrency/Async.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Runtime.h"
#include "platform/concurrency/Task.h"

namespace tavrin {

class TestRuntime {
  public:
    using Duration = concurrency::Clock::Duration;
    using TimePoint = concurrency::Clock::TimePoint;

    // The result of an operation started with start(); filled in when it finishes.
    template <class T>
    class Pending {
      public:
        bool isDone() const { return slot_->done; }
        // The operation's result; rethrows what it threw; std::logic_error while it is running.
        T result() {
            if (!slot_->done) throw std::logic_error("the operation has not finished");
            if (slot_->error) std::rethrow_exception(slot_->error);
            if constexpr (!std::is_void_v<T>) return std::move(*slot_->value);
        }

      private:
        friend TestRuntime;
        struct Slot {
            bool done = false;
            std::exception_ptr error;
            std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        };
        std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
    };

    TestRuntime();
    ~TestRuntime();
    TestRuntime(const TestRuntime&) = delete;
    TestRuntime& operator=(const TestRuntime&) = delete;

    // Runs ready jobs until none is left; time does not move. Throws std::logic_error when jobs
    // keep coming (a loop that never sleeps).
    void runUntilIdle();
    // Runs at most `count` ready jobs, one at a time in their order: a test can act between any
    // two of them. The number run; fewer when the runtime fell idle.
    int runJobs(int count);
    // Moves the virtual clock forward by `duration`, firing due timers in deadline order (ties in
    // scheduling order) and running until idle before the first and after each.
    void advance(Duration duration);
    TimePoint now() const;
    // The deadline of the earliest pending timer, if any.
    std::optional<TimePoint> nextDeadline() const;

    // Starts `op` as a task on the main executor, as a main-actor caller would await it; nothing
    // runs until runUntilIdle() or advance().
    template <class T>
    Pending<T> start(concurrency::Async<T> op) {
        Pending<T> pending;
        concurrency::Task::start(
            concurrency::mainExecutor(),
            [slot = pending.slot_, op = std::move(op)]() mutable -> concurrency::Async<void> {
                try {
                    if constexpr (std::is_void_v<T>) {
                        co_await std::move(op);
                    } else {
                        slot->value.emplace(co_await std::move(op));
                    }
                } catch (...) {
                    slot->error = std::current_exception();
                }
                slot->done = true;
            });
        return pending;
    }

    // start(), then runUntilIdle(); the result, or std::logic_error if `op` is still waiting
    // (for the clock to move, say).
    template <class T>
    T run(concurrency::Async<T> op) {
        auto pending = start(std::move(op));
        runUntilIdle();
        return pending.result();
    }

  private:
    class Loop;
    class VirtualClock;

    std::shared_ptr<Loop> loop_;
    std::shared_ptr<VirtualClock> clock_;
    std::shared_ptr<concurrency::Executor> previousMain_;
    std::shared_ptr<concurrency::Executor> previousGlobal_;
    std::shared_ptr<concurrency::Clock> previousClock_;
    concurrency::DedicatedExecutorFactory previousDedicatedFactory_;
    concurrency::BlockingWaitDriver previousBlockingWaitDriver_;
};

}  // namespace tavrin
