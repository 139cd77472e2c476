// The application's runtime with real threads: thread pool, serial executors, a dedicated thread
// standing in for the main thread, the steady clock. Waits only on latches and futures; a wait that
// would hang on a deadlock has a generous bound instead.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/concurrency/Actor.h"
#include "platform/concurrency/Async.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Runtime.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/Task.h"
#include "platform/concurrency/ThreadPool.h"

namespace tavrin::concurrency {
namespace {

using namespace std::chrono_literals;

// Plain fields: ThreadSanitizer reports any two operations that overlap.
class Counter : public Actor {
  public:
    Async<void> increment() {
        co_await resumeOn(executor());
        ++inside;
        if (inside > mostInside) mostInside = inside;
        ++total;
        thread = std::this_thread::get_id();
        --inside;
    }

    int inside = 0;
    int mostInside = 0;
    int total = 0;
    std::thread::id thread;
};

class ThreadedRuntimeTest : public ::testing::Test {
  protected:
    ThreadedRuntimeTest() {
        previousMain_ = setMainExecutor(
            std::make_shared<ThreadPool>(1, [this] { mainThread = std::this_thread::get_id(); }));
    }
    ~ThreadedRuntimeTest() override { setMainExecutor(std::move(previousMain_)); }

    std::thread::id mainThread;  // written by the main thread before its first job

  private:
    std::shared_ptr<Executor> previousMain_;
};

TEST_F(ThreadedRuntimeTest, ConcurrentCallsOnAnActorNeverOverlap) {
    auto counter = std::make_shared<Counter>();
    constexpr int callers = 8;
    constexpr int callsEach = 200;
    std::latch done(callers);
    for (int i = 0; i < callers; ++i) {
        Task::start(globalExecutor(), [&]() -> Async<void> {
            for (int call = 0; call < callsEach; ++call) co_await counter->increment();
            done.count_down();
        });
    }
    done.wait();

    EXPECT_EQ(counter->total, callers * callsEach);
    EXPECT_EQ(counter->mostInside, 1);
}

TEST_F(ThreadedRuntimeTest, AnAwaitedActorCallComesBackOnTheMainThread) {
    auto counter = std::make_shared<Counter>();
    std::promise<std::pair<std::thread::id, std::thread::id>> threads;
    Task::start(mainExecutor(), [&]() -> Async<void> {
        co_await counter->increment();
        threads.set_value({std::this_thread::get_id(), counter->thread});
    });
    auto [after, onActor] = threads.get_future().get();

    EXPECT_EQ(after, mainThread);
    EXPECT_NE(onActor, mainThread);
}

TEST_F(ThreadedRuntimeTest, CancelWakesASteadyClockSleepFromAnotherThread) {
    std::promise<bool> woke;
    auto task = Task::start(globalExecutor(), [&]() -> Async<void> {
        co_await sleepFor(1h);
        woke.set_value(isCancelled());
    });
    task.cancel();
    EXPECT_TRUE(woke.get_future().get());
}

TEST(DedicatedExecutorTest, RunsItsStartHookThenJobsOnItsOwnThread) {
    std::thread::id hookThread;
    auto queue = makeDedicatedExecutor([&] { hookThread = std::this_thread::get_id(); });
    std::thread::id jobThread;
    runSync(*queue, [&] { jobThread = std::this_thread::get_id(); });

    EXPECT_EQ(jobThread, hookThread);
    EXPECT_NE(jobThread, std::this_thread::get_id());
    EXPECT_THROW(runSync(*queue, [] { throw std::runtime_error("io"); }), std::runtime_error);
}

TEST(DedicatedExecutorTest, AJobThatThrowsIsReportedAndTheQueueCarriesOn) {
    auto queue = makeDedicatedExecutor();
    testing::internal::CaptureStderr();
    queue->enqueue([] { throw std::runtime_error("job failed"); });
    bool ranAfter = false;
    runSync(*queue, [&] { ranAfter = true; });

    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tavrin: a job threw: job failed\n");
    EXPECT_TRUE(ranAfter);
}

// Set when the job holding it is destroyed: whether it ran before.
struct LastJobOutcome {
    explicit LastJobOutcome(std::promise<bool>& result) : result(result) {}
    ~LastJobOutcome() { result.set_value(ran); }
    std::promise<bool>& result;
    bool ran = false;
};

TEST(DedicatedExecutorTest, ReleasingItRunsTheJobsAndTasksAlreadyQueued) {
    auto queue = makeDedicatedExecutor();
    std::latch handedOver(1);
    // The first job holds the thread until the test has let go, then drops the last handle.
    queue->enqueue([owner = queue, &handedOver]() mutable {
        handedOver.wait();
        owner.reset();
    });
    std::atomic<int> ran = 0;
    auto task = Task::start(*queue, [&]() -> Async<void> {
        ++ran;
        co_return;
    });
    for (int i = 1; i < 1000; ++i) queue->enqueue([&] { ++ran; });
    std::promise<bool> lastRan;
    queue->enqueue([outcome = std::make_shared<LastJobOutcome>(lastRan)] { outcome->ran = true; });
    queue.reset();
    handedOver.count_down();

    EXPECT_TRUE(lastRan.get_future().get());
    EXPECT_EQ(ran, 1000);
    EXPECT_TRUE(task.isFinished());
}

TEST(SteadyClockTest, AClockReleasedByItsOwnFiredJobEndsOnItsTimerThread) {
    struct LastOwner {  // lets the clock go, then says so
        std::shared_ptr<SteadyClock> clock;
        std::promise<void> released;
        ~LastOwner() {
            clock.reset();
            released.set_value();
        }
    };
    auto owner = std::make_shared<LastOwner>();
    owner->clock = std::make_shared<SteadyClock>();
    auto released = owner->released.get_future();
    std::latch handedOver(1);
    owner->clock->schedule(owner->clock->now(), [owner, &handedOver] { handedOver.wait(); });
    owner.reset();  // from here on the fired job holds the clock's last reference
    handedOver.count_down();

    EXPECT_EQ(released.wait_for(30s), std::future_status::ready) << "the timer thread is stuck";
}

TEST(DedicatedExecutorTest, MayBeReleasedByItsOwnLastJob) {
    auto queue = makeDedicatedExecutor();
    std::latch handedOver(1);
    std::promise<void> released;
    queue->enqueue([owner = queue, &handedOver, &released]() mutable {
        handedOver.wait();
        owner.reset();  // the last reference: destroys the executor on its own thread
        released.set_value();
    });
    queue.reset();
    handedOver.count_down();
    released.get_future().get();
}

}  // namespace
}  // namespace tavrin::concurrency
