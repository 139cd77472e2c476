// The model's periodic work over the simulator on the test runtime: one reconciliation pass over
// 10, 100 and 1000 audio processes, and one polling tick over 1, 10 and 50 active channels. The
// time per process and per channel must not grow with their number, and a tick makes one engine
// hop whatever the number of channels.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/ModelAccess.h"
#include "platform/concurrency/Runtime.h"
#include "platform/foundation/UserDefaults.h"
#include "simulator/Machine.h"
#include "support/CountingExecutor.h"
#include "support/TestRuntime.h"

namespace {

using tavrin::CountingExecutor;
using tavrin::model::Access;
using tavrin::model::MixerViewModel;
namespace simulator = tavrin::simulator;
namespace concurrency = tavrin::concurrency;

// A machine whose processes all play, one application each, and a model that controls them all.
struct Scene {
    explicit Scene(int processes) {
        tavrin::foundation::UserDefaults::setStandard(
            std::make_shared<tavrin::foundation::UserDefaults>(
                std::filesystem::temp_directory_path() / "tavrin-bench-model-defaults.json"));
        machine.install();
        machine.setCallLogging(false);
        speakers = machine.addDevice({.uid = "speakers-uid", .name = "Speakers"});
        for (int i = 0; i < processes; ++i) {
            const std::string name = "App " + std::to_string(processes - i);  // unsorted
            machine.addProcess({.pid = 10000 + i,
                                .bundleID = "com.example.app" + std::to_string(i),
                                .executableName = name,
                                .application = simulator::ApplicationRecord{name, {}},
                                .source = simulator::Samples{{0.5f, 0.5f}}});
        }
        model = MixerViewModel::create(tavrin::foundation::Bundle(nlohmann::json::object()));
        Access::setPermission(*model, tavrin::model::AudioCaptureStatus::authorized);
        runtime.run(Access::reconcile(*model));  // builds every session
        machine.renderCycle(speakers);           // every channel has a peak above 0
    }
    ~Scene() { runtime.run(Access::hardware(*model).teardownAll()); }

    tavrin::TestRuntime runtime;
    simulator::Machine machine;
    AudioObjectID speakers = kAudioObjectUnknown;
    std::shared_ptr<MixerViewModel> model;
};

void BM_ReconciliationPass(benchmark::State& state) {
    const int processes = int(state.range(0));
    Scene scene(processes);
    for (auto _ : state) scene.runtime.run(Access::reconcile(*scene.model));
    state.counters["per_process"] = benchmark::Counter(
        processes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReconciliationPass)->Arg(10)->Arg(100)->Arg(1000);

void BM_PollingTick(benchmark::State& state) {
    const int channels = int(state.range(0));
    Scene scene(channels);
    auto counting =
        std::make_shared<CountingExecutor>(concurrency::globalExecutor().shared_from_this());
    const auto previous = concurrency::setGlobalExecutor(counting);
    for (auto _ : state) scene.runtime.run(Access::pollMeters(*scene.model));
    concurrency::setGlobalExecutor(previous);
    state.counters["per_channel"] = benchmark::Counter(
        channels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["engine_hops"] =
        benchmark::Counter(double(counting->count()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PollingTick)->Arg(1)->Arg(10)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
