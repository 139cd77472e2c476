// enumerateAudibleApps() over machines of 10, 100 and 1000 audio processes: the time per process
// must not grow with the number of processes.

#include <benchmark/benchmark.h>

#include <string>

#include "engine/AudioProperties.h"
#include "simulator/Machine.h"

namespace {

using tavrin::simulator::ApplicationRecord;

// Every fourth process is a helper whose parent application runs without playing; one in ten
// plays nothing; the rest are ordinary applications.
void populate(tavrin::simulator::Machine& machine, int processes) {
    for (int i = 0; i < processes; ++i) {
        const std::string app = "com.example.app" + std::to_string(i);
        const pid_t pid = 10000 + 2 * i;
        if (i % 4 == 0) {
            machine.addProcess({.pid = pid + 1,
                                .bundleID = app,
                                .executableName = "App " + std::to_string(i),
                                .application = ApplicationRecord{"App " + std::to_string(i)},
                                .hasAudioObject = false});
            machine.addProcess({.pid = pid,
                                .bundleID = app + ".helper.Renderer",
                                .executableName = "App Helper (Renderer)",
                                .application = ApplicationRecord{"App Helper (Renderer)"}});
        } else {
            machine.addProcess({.pid = pid,
                                .bundleID = app,
                                .executableName = "App " + std::to_string(i),
                                .application = ApplicationRecord{"App " + std::to_string(i)},
                                .runningOutput = i % 10 != 1});
        }
    }
}

void BM_EnumerateAudibleApps(benchmark::State& state) {
    tavrin::simulator::Machine machine;
    machine.install();
    machine.setCallLogging(false);
    const int processes = int(state.range(0));
    populate(machine, processes);
    for (auto _ : state) {
        auto apps = tavrin::enumerateAudibleApps();
        benchmark::DoNotOptimize(apps.data());
    }
    // Seconds per listed process.
    state.counters["per_process"] = benchmark::Counter(
        processes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnumerateAudibleApps)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
