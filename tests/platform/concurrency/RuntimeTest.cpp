/*
 * Checks how coroutine operations, tasks, actors, timers and blocking calls behave on a runtime
 * that runs everything on the test's own thread and moves its clock only on request. A typical
 * test starts tasks, lets the ready work finish with runUntilIdle() or moves time with advance(),
 * and then compares what the tasks recorded. Executor::current() stands in for thread identity
 * when a test asks where code ran. The TestRuntime has to exist before the main executor is used,
 * and its teardown destroys whatever is still suspended.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/concurrency/Actor.h"
#include "platform/concurrency/Async.h"
#include "platform/concurrency/Runtime.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/Task.h"
#include "support/TestRuntime.h"

namespace tavrin::concurrency {
namespace {

using namespace std::chrono_literals;

// An actor that records where and in which order its operations run.
class Recorder : public Actor {
  public:
    // The hop to the actor's executor comes first, so the log is only touched there. The check
    // after the sleep is the interesting one: a timer woke the coroutine, and it must still resume
    // on the actor.
    Async<void> slow(std::string name, Clock::Duration pause) {
        co_await resumeOn(executor());
        log.push_back(name + " begins");
        co_await sleepFor(pause);
        ranOnActor = ranOnActor && Executor::current() == &executor();
        log.push_back(name + " ends" + (isCancelled() ? " cancelled" : ""));
    }

    // The result is the length of the log after its own entry, so the first operation to log
    // returns 1.
    Async<int> quick(std::string name) {
        co_await resumeOn(executor());
        ranOnActor = ranOnActor && Executor::current() == &executor();
        log.push_back(name);
        co_return static_cast<int>(log.size());
    }

    // The throw comes after the hop, so the exception arises on the actor's executor and has to
    // travel back to the awaiter's.
    Async<int> failing() {
        co_await resumeOn(executor());
        throw std::runtime_error("step failed");
    }

    std::vector<std::string> log;
    // Combined with && at each check, so a single resumption on the wrong executor leaves it false
    // for good.
    bool ranOnActor = true;
};

// Runs `body` on a thread with a 1 MiB stack, so that a call depth growing with the work done
// overflows in every build, optimised or not.
void onSmallStack(const std::function<void()>& body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{1} << 20);
    pthread_t thread;
    // Without captures the lambda converts to the plain function pointer that pthread_create
    // takes. The body travels as the argument and stays valid because the caller joins before
    // returning.
    auto entry = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // A failed assertion returns from this helper, so pthread_join is not reached with a thread
    // that was never created.
    ASSERT_EQ(
        pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Finishes without suspending, so awaiting it exercises the path where the result is there at
// once.
Async<int> ready(int value) {
    co_return value;
}

// `depth` nested awaits above a sleep.
Async<int> chain(int depth) {
    if (depth == 0) {
        co_await sleepFor(1s);
        co_return 0;
    }
    // Each level adds one to the 0 from the bottom, so chain(3) gives 3. During the sleep all the
    // levels above are suspended together.
    co_return co_await chain(depth - 1) + 1;
}

TEST(ActorTest, OtherOperationsRunWhileOneIsSuspendedInASleep) {
    TestRuntime runtime;
    auto actor = std::make_shared<Recorder>();
    auto probe = runtime.start(actor->slow("probe", 600ms));
    auto build = runtime.start(actor->quick("build"));

    // No time passes here, yet "build" gets in: a suspended operation does not occupy its actor,
    // although the probe began first.
    runtime.runUntilIdle();
    EXPECT_EQ(actor->log, (std::vector<std::string>{"probe begins", "build"}));
    EXPECT_TRUE(build.isDone());
    EXPECT_FALSE(probe.isDone());

    runtime.advance(599ms);
    EXPECT_FALSE(probe.isDone());
    runtime.advance(1ms);
    EXPECT_TRUE(probe.isDone());
    EXPECT_EQ(actor->log.back(), "probe ends");
    EXPECT_TRUE(actor->ranOnActor);
}

TEST(ActorTest, AnAwaitedOperationRunsOnTheActorAndReturnsToTheMainActor) {
    TestRuntime runtime;
    auto actor = std::make_shared<Recorder>();
    std::vector<Executor*> seen;
    Task::start(mainExecutor(), [&]() -> Async<void> {
        seen.push_back(Executor::current());
        int count = co_await actor->quick("hop");
        seen.push_back(Executor::current());
        co_await actor->slow("sleepy", 1s);
        seen.push_back(Executor::current());
        EXPECT_EQ(count, 1);
    });
    // One call covers it all: the hops take no virtual time, so the sleep starts at 0 s and is due
    // exactly at 1 s.
    runtime.advance(1s);

    // One entry before the first await and one after each of the two awaits, all on the main
    // executor.
    EXPECT_EQ(seen, (std::vector<Executor*>(3, &mainExecutor())));
    EXPECT_TRUE(actor->ranOnActor);
    // Guards the test itself: if the actor shared the main executor, the comparisons above would
    // hold without any hop.
    EXPECT_NE(&actor->executor(), &mainExecutor());
}

TEST(AsyncTest, ExceptionsReachTheAwaiterOnItsOwnExecutor) {
    TestRuntime runtime;
    auto actor = std::make_shared<Recorder>();
    // Puts a second coroutine between thrower and catcher, so the exception crosses two awaits and
    // the addition is never reached. The closure needs a name because the coroutine reads its
    // captures through the closure object, which must outlive it.
    auto middle = [&]() -> Async<int> { co_return co_await actor->failing() + 1; };
    std::string caught;
    bool backOnMain = false;
    Task::start(mainExecutor(), [&]() -> Async<void> {
        try {
            co_await middle();
        } catch (const std::runtime_error& error) {
            caught = error.what();
            backOnMain = Executor::current() == &mainExecutor();
        }
    });
    runtime.runUntilIdle();

    EXPECT_EQ(caught, "step failed");
    EXPECT_TRUE(backOnMain);
    EXPECT_THROW(runtime.run(actor->failing()), std::runtime_error);
}

TEST(AsyncTest, MoveOnlyResultsAndUnfinishedOperations) {
    TestRuntime runtime;
    // A unique_ptr cannot be copied, so this only compiles if the result is moved all the way from
    // co_return to the caller.
    auto make = []() -> Async<std::unique_ptr<int>> { co_return std::make_unique<int>(7); };
    EXPECT_EQ(*runtime.run(make()), 7);

    auto actor = std::make_shared<Recorder>();
    // run() does not advance the clock by itself, so an operation that needs one more second
    // cannot finish and is reported as an error.
    EXPECT_THROW(runtime.run(actor->slow("waits for the clock", 1s)), std::logic_error);
}

TEST(AsyncTest, ReadyAwaitsAndDeepChainsRunAndEndInConstantStack) {
    onSmallStack([] {
        TestRuntime runtime;
        auto loop = []() -> Async<int> {
            int sum = 0;
            // A million awaits on a 1 MiB stack leave about one byte for each, so any stack kept
            // per await would overflow.
            for (int i = 0; i < 1'000'000; ++i) sum += co_await ready(1);
            co_return sum;
        };
        EXPECT_EQ(runtime.run(loop()), 1'000'000);

        // Here 100,000 levels share the same stack, about ten bytes each. Starting the chain goes
        // down through all of them, and the sleep's end brings the result back up.
        auto finished = runtime.start(chain(100'000));
        runtime.advance(1s);
        EXPECT_EQ(finished.result(), 100'000);

        // Left suspended at the bottom: the runtime's teardown destroys the whole chain.
        auto abandoned = runtime.start(chain(100'000));
        runtime.runUntilIdle();
        EXPECT_FALSE(abandoned.isDone());
    });
}

TEST(TaskTest, AnErrorIsKeptForItsAwaiterAndOneNobodyAwaitsIsReportedOnceByName) {
    // Capturing starts before the runtime exists and is read after it is gone, so reports made
    // during teardown would be seen too.
    testing::internal::CaptureStderr();
    {
        TestRuntime runtime;
        auto failing = [](std::string message) {
            return [message]() -> Async<void> {
                co_await sleepFor(1s);
                throw std::runtime_error(message);
            };
        };
        auto awaited = Task::start(globalExecutor(), failing("awaited failure"), "awaited step");
        std::vector<std::string> caught;
        // Two awaiters show that the stored error is not used up by the first one.
        for (int awaiter = 0; awaiter < 2; ++awaiter) {
            Task::start(mainExecutor(), [&]() -> Async<void> {
                try {
                    co_await awaited.value();
                } catch (const std::runtime_error& error) {
                    caught.push_back(error.what());
                }
            });
        }
        Task::start(globalExecutor(), failing("nobody waits"), "background step");
        Task::start(globalExecutor(), failing("no name"));
        bool carriedOn = false;
        Task::start(mainExecutor(), [&]() -> Async<void> {
            co_await sleepFor(2s);
            carriedOn = true;
        });
        // The failures come at 1 s and the last task continues at 2 s, so it proves that a failed
        // task does not stop the others.
        runtime.advance(2s);
        // The awaiters captured the handle by reference, so this drops the test's own handle while
        // stderr is still captured. A report made on release would therefore show up below.
        awaited = Task();

        EXPECT_EQ(caught, (std::vector<std::string>(2, "awaited failure")));
        EXPECT_TRUE(carriedOn);
    }
    // The awaited failure must be absent. The other two fall due at the same time and appear in
    // the order they were started.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tavrin: task \"background step\" failed: nobody waits\n"
              "tavrin: task \"unnamed\" failed: no name\n");
}

TEST(TaskTest, CancellingEndsAPendingSleepAtOnceAndReachesAwaitedOperations) {
    TestRuntime runtime;
    auto actor = std::make_shared<Recorder>();
    bool sawCancellation = false;
    auto task = Task::start(mainExecutor(), [&]() -> Async<void> {
        co_await sleepFor(1h);
        // A cancelled sleep returns normally instead of throwing, so the code after it goes on
        // running and has to ask for the cancellation itself.
        sawCancellation = isCancelled();
        co_await actor->slow("after cancel", 1h);  // a cancelled task does not sleep at all
    });
    runtime.runUntilIdle();
    ASSERT_FALSE(task.isFinished());
    EXPECT_EQ(unfinishedTaskCount(), 1u);

    const auto before = runtime.now();
    task.cancel();
    runtime.runUntilIdle();

    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(unfinishedTaskCount(), 0u);
    EXPECT_TRUE(task.isCancelled());
    EXPECT_TRUE(sawCancellation);
    // The operation on the actor sees the cancellation of the task that awaits it, not a state of
    // its own.
    EXPECT_EQ(actor->log.back(), "after cancel ends cancelled");
    EXPECT_EQ(runtime.now(), before);
    EXPECT_EQ(runtime.nextDeadline(), std::nullopt);  // the woken sleeps left no timer behind
}

TEST(TaskTest, ALoopHoldingItsOwnerWeaklyEndsWhenTheOwnerIsGone) {
    TestRuntime runtime;
    struct Owner {
        int passes = 0;
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> watch = owner;
    {
        // The handle is dropped at once: that does not cancel the loop.
        Task::start(globalExecutor(), [weak = std::weak_ptr(owner)]() -> Async<void> {
            while (!isCancelled()) {
                co_await sleepFor(2s);
                // The strong reference lives only to the end of this pass. Declared outside the
                // loop, it would keep the owner alive through the next sleep.
                auto strong = weak.lock();
                if (!strong) co_return;
                ++strong->passes;
            }
        });
    }
    // Passes fall at 2 s and 4 s, and the loop is then asleep until 6 s.
    runtime.advance(4s);
    EXPECT_EQ(owner->passes, 2);

    owner.reset();
    EXPECT_TRUE(watch.expired());  // the loop never kept it alive
    // The loop notices the missing owner only when it next wakes, so its timer is still pending
    // here.
    ASSERT_TRUE(runtime.nextDeadline().has_value());
    runtime.advance(2s);
    EXPECT_EQ(runtime.nextDeadline(), std::nullopt);  // the loop has ended
}

TEST(ClockTest, AdvanceFiresTimersInDeadlineOrderIncludingOnesScheduledOnTheWay) {
    TestRuntime runtime;
    const auto start = runtime.now();
    std::vector<std::pair<std::string, Clock::Duration>> fired;
    auto sleeper = [&](std::string name, Clock::Duration pause) {
        // The name and pause are copied because the task runs after this call has returned and its
        // parameters are gone. The references are to locals of the test.
        Task::start(mainExecutor(), [&fired, &runtime, start, name, pause]() -> Async<void> {
            co_await sleepFor(pause);
            fired.emplace_back(name, runtime.now() - start);
            if (name == "b") {  // a sleep begun by a fired timer also fires within the advance
                co_await sleepFor(50ms);
                fired.emplace_back("b again", runtime.now() - start);
            }
        });
    };
    sleeper("a", 300ms);
    sleeper("b", 100ms);
    sleeper("c", 200ms);
    sleeper("d", 100ms);  // same deadline as b, scheduled later
    sleeper("e", 2s);     // beyond the advance

    runtime.advance(1s);

    // b wakes at 100 ms and sleeps 50 ms more, so its second entry at 150 ms must come before c at
    // 200 ms. Equal deadlines keep the order of scheduling, which puts b before d.
    const std::vector<std::pair<std::string, Clock::Duration>> expected = {
        {"b", 100ms}, {"d", 100ms}, {"b again", 150ms}, {"c", 200ms}, {"a", 300ms}};
    EXPECT_EQ(fired, expected);
    // The clock ends at the requested time, not at the last timer fired at 300 ms.
    EXPECT_EQ(runtime.now() - start, 1s);
    EXPECT_EQ(runtime.nextDeadline(), start + 2s);
}

TEST(RunSyncTest, RunsTheJobOnItsExecutorAfterTheReadyJobsOnTheTestThread) {
    TestRuntime runtime;
    auto ioQueue =
        makeDedicatedExecutor([] { FAIL() << "no thread-start hook under TestRuntime"; });
    std::vector<std::string> order;
    Executor* ranOn = nullptr;
    // Only queued at this point; runSync below has to run it before its own job.
    mainExecutor().enqueue([&] { order.push_back("ready main job"); });

    runSync(*ioQueue, [&] {
        order.push_back("io job");
        ranOn = Executor::current();
    });

    EXPECT_EQ(order, (std::vector<std::string>{"ready main job", "io job"}));
    EXPECT_EQ(ranOn, ioQueue.get());
    EXPECT_THROW(runSync(*ioQueue, [] { throw std::runtime_error("io"); }), std::runtime_error);
}

TEST(RunSyncTest, AWaitThatCanNeverEndIsAnErrorNotAHang) {
    TestRuntime runtime;
    auto first = makeDedicatedExecutor();
    auto second = makeDedicatedExecutor();
    bool reported = false;
    // `first` is busy running this job, so a job sent back to it from `second` cannot run.
    runSync(*first, [&] {
        try {
            // The innermost call can never complete, and its error must surface inside the job on
            // the first executor, where the catch stands.
            runSync(*second, [&] { runSync(*first, [] {}); });
        } catch (const std::logic_error&) {
            reported = true;
        }
    });
    EXPECT_TRUE(reported);
}

TEST(TestRuntimeTest, TeardownDestroysSuspendedTasksAndRestoresTheDefaults) {
    auto resource = std::make_shared<int>(1);
    std::weak_ptr<int> watch = resource;
    {
        TestRuntime runtime;
        Task::start(mainExecutor(),
                    [held = std::move(resource)]() -> Async<void> { co_await sleepFor(1h); });
        // Lets the task begin, so that teardown meets a coroutine suspended in its sleep and not
        // merely a queued start.
        runtime.runUntilIdle();
        EXPECT_FALSE(watch.expired());
    }
    // The closure held the only strong reference, so expiry proves that the task's captures were
    // destroyed with it.
    EXPECT_TRUE(watch.expired());
    EXPECT_THROW(mainExecutor(), std::logic_error);
}

}  // namespace
}  // namespace tavrin::concurrency
