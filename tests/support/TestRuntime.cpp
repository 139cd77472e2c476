/*
 * Puts test-owned executors and a manual clock in place of the process-wide ones and pumps them by
 * hand. Executors push jobs into one shared Loop, and runUntilIdle(), runJobs() and the
 * blocking-wait driver take them out through runOne(). advance() alternates between emptying that
 * queue and firing the next timer. The constructor saves what it replaces, and the destructor
 * clears pending work before putting it back.
 */
#include "support/TestRuntime.h"

#include <deque>
#include <mutex>
#include <utility>

#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/TaskState.h"

namespace tavrin {

using concurrency::Clock;
using concurrency::Executor;
using concurrency::Job;

namespace {

// Far more than any test needs; reaching it means a job keeps enqueueing another.
constexpr int maxJobsPerRun = 1'000'000;

}  // namespace

// One FIFO of jobs, each tagged with the executor it was enqueued on.
class TestRuntime::Loop : public std::enable_shared_from_this<Loop> {
  public:
    // Queued entries own their executor while the executor holds the loop weakly; a strong pointer
    // back would form a cycle and keep both alive.
    class LoopExecutor final : public Executor {
      public:
        explicit LoopExecutor(std::weak_ptr<Loop> loop) : loop_(std::move(loop)) {}
        // After the runtime is gone, jobs are dropped.
        void enqueue(Job job) override {
            if (auto loop = loop_.lock()) {
                loop->push(std::static_pointer_cast<LoopExecutor>(shared_from_this()),
                           std::move(job));
            }
        }
        void run(Job& job) { runJob(job); }

      private:
        std::weak_ptr<Loop> loop_;
    };

    std::shared_ptr<Executor> makeExecutor() {
        return std::make_shared<LoopExecutor>(weak_from_this());
    }

    bool runOne() {
        Entry next;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return false;
            next = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs after the lock is released, because it may enqueue more work and the mutex
        // is not recursive.
        next.first->run(next.second);
        return true;
    }

    void dropAll() {
        // Destroying a job can run destructors that enqueue again, which would deadlock if mutex_
        // were still held.
        std::deque<Entry> dropped;  // destroyed after the lock is released
        std::lock_guard lock(mutex_);
        dropped.swap(jobs_);
    }

  private:
    using Entry = std::pair<std::shared_ptr<LoopExecutor>, Job>;

    void push(std::shared_ptr<LoopExecutor> executor, Job job) {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back(std::move(executor), std::move(job));
    }

    std::mutex mutex_;
    std::deque<Entry> jobs_;
};

class TestRuntime::VirtualClock final : public Clock {
  public:
    TimePoint now() const override { return now_; }
    TimerId schedule(TimePoint deadline, Job fire) override {
        return timers_.add(deadline, std::move(fire));
    }
    void cancel(TimerId timer) override { timers_.remove(timer); }

    std::optional<TimePoint> nextDeadline() const {
        if (timers_.empty()) return std::nullopt;
        return timers_.nextDeadline();
    }
    // Moves to the earliest deadline and fires that timer.
    void fireNext() {
        // The clock moves first, so a job that asks for the time sees its own deadline. A timer
        // must be pending.
        now_ = timers_.nextDeadline();
        timers_.popNext()();
    }
    void moveTo(TimePoint time) { now_ = time; }
    void dropAll() {
        concurrency::TimerQueue dropped;
        std::swap(dropped, timers_);
    }

  private:
    TimePoint now_{};
    concurrency::TimerQueue timers_;
};

TestRuntime::TestRuntime()
    : loop_(std::make_shared<Loop>()), clock_(std::make_shared<VirtualClock>()) {
    previousMain_ = concurrency::setMainExecutor(loop_->makeExecutor());
    previousGlobal_ = concurrency::setGlobalExecutor(loop_->makeExecutor());
    previousClock_ = concurrency::setClock(clock_);
    previousDedicatedFactory_ = concurrency::setDedicatedExecutorFactory(
        [](Job) { return std::make_shared<concurrency::SerialExecutor>(); });
    // The driver keeps a raw pointer to the loop, so the destructor has to put the old driver back
    // before loop_ goes.
    previousBlockingWaitDriver_ =
        concurrency::setBlockingWaitDriver([loop = loop_.get()] { return loop->runOne(); });
}

TestRuntime::~TestRuntime() {
    loop_->dropAll();
    clock_->dropAll();
    // Destroying unfinished coroutines may queue jobs or timers again, hence the second pair of
    // drops, done while the test executors are still installed.
    concurrency::abandonUnfinishedTasks();
    loop_->dropAll();
    clock_->dropAll();
    concurrency::setBlockingWaitDriver(std::move(previousBlockingWaitDriver_));
    concurrency::setDedicatedExecutorFactory(std::move(previousDedicatedFactory_));
    concurrency::setClock(std::move(previousClock_));
    concurrency::setGlobalExecutor(std::move(previousGlobal_));
    concurrency::setMainExecutor(std::move(previousMain_));
}

void TestRuntime::runUntilIdle() {
    for (int ran = 0; loop_->runOne(); ++ran) {
        // Here ran counts the jobs before the latest one: 1,000,000 jobs pass, and the throw comes
        // after job 1,000,001 has run.
        if (ran == maxJobsPerRun) throw std::logic_error("runUntilIdle: jobs keep coming");
    }
}

int TestRuntime::runJobs(int count) {
    int ran = 0;
    while (ran < count && loop_->runOne()) ++ran;
    return ran;
}

void TestRuntime::advance(Duration duration) {
    if (duration < Duration::zero()) throw std::invalid_argument("advance: time runs forward only");
    const TimePoint target = clock_->now() + duration;
    runUntilIdle();
    // The deadline is read again after each timer, so timers set along the way count too:
    // advancing 2 s over a loop that sleeps 500 ms fires at 0.5, 1, 1.5 and 2 s, the target
    // included.
    for (auto next = clock_->nextDeadline(); next && *next <= target;
         next = clock_->nextDeadline()) {
        clock_->fireNext();
        runUntilIdle();
    }
    clock_->moveTo(target);
}

TestRuntime::TimePoint TestRuntime::now() const {
    return clock_->now();
}

std::optional<TestRuntime::TimePoint> TestRuntime::nextDeadline() const {
    return clock_->nextDeadline();
}

}  // namespace tavrin
