// The runtime's hot paths on the application's own executors (the global thread pool): starting a
// task, one hop onto an actor, one awaited actor call made from the pool, and one observable write
// fanned out to its subscribers. Each concurrent case runs a batch per iteration and reports the
// time of one operation ("per_op").

#include "platform/concurrency/Runtime.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "platform/concurrency/Actor.h"
#include "platform/concurrency/Async.h"
#include "platform/concurrency/Task.h"
#include "platform/observation/Observation.h"

namespace tavrin {
namespace {

using concurrency::Async;
using concurrency::Task;

constexpr int batch = 1000;

void reportPerOperation(benchmark::State& state, int operationsPerIteration) {
    state.counters["per_op"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * operationsPerIteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

class Echo : public concurrency::Actor {
  public:
    Async<int> call(int value) {
        co_await concurrency::resumeOn(executor());
        co_return value + 1;
    }
};

// Tasks started from a thread outside the pool, each ending at once.
void TaskStart(benchmark::State& state) {
    auto& pool = concurrency::globalExecutor();
    for (auto _ : state) {
        std::atomic<int> left = batch;
        std::promise<void> done;
        for (int i = 0; i < batch; ++i) {
            Task::start(pool, [&]() -> Async<void> {
                if (left.fetch_sub(1) == 1) done.set_value();
                co_return;
            });
        }
        done.get_future().wait();
    }
    reportPerOperation(state, batch);
}
BENCHMARK(TaskStart)->UseRealTime();

// One task moving between two actors: every co_await is one hop onto a serial executor.
void ActorHop(benchmark::State& state) {
    auto first = std::make_shared<Echo>();
    auto second = std::make_shared<Echo>();
    for (auto _ : state) {
        std::promise<void> done;
        Task::start(concurrency::globalExecutor(), [&]() -> Async<void> {
            for (int i = 0; i < batch / 2; ++i) {
                co_await concurrency::resumeOn(first->executor());
                co_await concurrency::resumeOn(second->executor());
            }
            done.set_value();
        });
        done.get_future().wait();
    }
    reportPerOperation(state, batch);
}
BENCHMARK(ActorHop)->UseRealTime();

// A pool task awaiting an actor operation: a hop there and a hop back to the pool.
void AwaitedActorCall(benchmark::State& state) {
    auto actor = std::make_shared<Echo>();
    for (auto _ : state) {
        std::promise<void> done;
        Task::start(concurrency::globalExecutor(), [&]() -> Async<void> {
            int value = 0;
            for (int i = 0; i < batch; ++i) value = co_await actor->call(value);
            benchmark::DoNotOptimize(value);
            done.set_value();
        });
        done.get_future().wait();
    }
    reportPerOperation(state, batch);
}
BENCHMARK(AwaitedActorCall)->UseRealTime();

// One write to a field with N lasting subscriptions; per_op is the cost of one notification
// (the write itself when there are none).
void ObservableWrite(benchmark::State& state) {
    const auto subscribers = static_cast<int>(state.range(0));
    observation::Observed<int> field{0};
    int notified = 0;
    std::vector<observation::Subscription> subscriptions;
    for (int i = 0; i < subscribers; ++i) {
        subscriptions.push_back(observation::observe([&] { field.get(); }, [&] { ++notified; }));
    }
    int value = 0;
    for (auto _ : state) field.set(++value);
    benchmark::DoNotOptimize(notified);
    reportPerOperation(state, subscribers == 0 ? 1 : subscribers);
}
BENCHMARK(ObservableWrite)->Arg(0)->Arg(1)->Arg(10)->Arg(100);

// One subscription reading N fields: a write to one of them re-runs its tracking over all N;
// per_op is the cost per field read.
void TrackManyFields(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<observation::Observed<int>>> fields;
    for (int i = 0; i < count; ++i)
        fields.push_back(std::make_unique<observation::Observed<int>>(i));
    auto subscription = observation::observe(
        [&] {
            for (const auto& field : fields) benchmark::DoNotOptimize(field->get());
        },
        [] {});
    int value = 0;
    for (auto _ : state) {
        ++value;
        fields[static_cast<std::size_t>(value % count)]->set(value);
    }
    reportPerOperation(state, count);
}
BENCHMARK(TrackManyFields)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();
