// From a slider to the sound, on the application's runtime: the main actor on a thread of its own,
// the engine's actor on the thread pool, the IO queue on its thread, the device on its clock, the
// panel shown (so the polling loop's hops share the engine with the slider's). Each of 1000 writes
// of a channel's volume in the model lands at a random moment of the device's cycle; what counts
// is the first cycle whose IO block applies the new gain:
//   cycles  1 for the cycle that starts next after the write, 2 for the one after it; 0 when the
//           cycle already under way read the gain after it was stored;
//   us      from the write to the moment that cycle handed its buffers to the IO block.
// A write whose cycles the benchmark could not follow one by one is measured again ("retried").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "model/MixerViewModel.h"
#include "platform/concurrency/Runtime.h"
#include "platform/concurrency/Task.h"
#include "platform/foundation/UserDefaults.h"
#include "simulator/Machine.h"
#include "simulator/PermissionStore.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin::model::ChannelState;
using tavrin::model::MixerViewModel;
namespace concurrency = tavrin::concurrency;
namespace simulator = tavrin::simulator;

constexpr float kSample = 0.5f;  // what the application plays, every sample

class Rig {
  public:
    Rig() {
        tavrin::foundation::UserDefaults::setStandard(
            std::make_shared<tavrin::foundation::UserDefaults>(
                std::filesystem::temp_directory_path() / "tavrin-bench-slider-defaults.json"));
        simulator::PermissionStore::shared().reset();
        simulator::PermissionStore::shared().setPreflight(0);
        previousMain_ = concurrency::setMainExecutor(main_);
        machine.install();
        machine.setCallLogging(false);
        speakers = machine.addDevice({.uid = "speakers-uid", .name = "Speakers"});
        machine.addProcess({.pid = 501,
                            .bundleID = "com.example.music",
                            .executableName = "Music",
                            .application = simulator::ApplicationRecord{"Music", {}},
                            .source = simulator::Samples{{kSample, kSample}}});
        onMain([&] {
            model_ = MixerViewModel::create(tavrin::foundation::Bundle(nlohmann::json::object()));
            model_->onAppear();
        });
        machine.startClock(speakers);
        const auto deadline = Clock::now() + 30s;
        while (!channel_) {
            if (Clock::now() > deadline) throw std::runtime_error("the channel never started");
            std::this_thread::sleep_for(1ms);
            onMain([&] {
                for (const auto& channel : model_->channels().get()) {
                    if (channel->active().get()) channel_ = channel;
                }
            });
        }
    }
    ~Rig() {
        std::promise<void> quit;
        onMain([&] {
            concurrency::Task::start(concurrency::mainExecutor(),
                                     [&, model = model_]() -> concurrency::Async<void> {
                                         co_await model->teardownForQuit();
                                         quit.set_value();
                                     });
        });
        quit.get_future().wait();
        machine.stopClock(speakers);
        onMain([&] {
            channel_.reset();
            model_.reset();
        });
        concurrency::setMainExecutor(previousMain_);
        simulator::PermissionStore::shared().reset();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    void onMain(std::function<void()> job) { concurrency::runSync(*main_, std::move(job)); }

    // The slider's write; returns when it was made.
    Clock::time_point setVolume(int percent) {
        Clock::time_point written;
        onMain([&] {
            written = Clock::now();
            model_->setGain(percent, channel_);
        });
        return written;
    }

    simulator::Machine machine;
    AudioObjectID speakers = kAudioObjectUnknown;

  private:
    std::shared_ptr<concurrency::Executor> main_ = concurrency::makeDedicatedExecutor();
    std::shared_ptr<concurrency::Executor> previousMain_;
    std::shared_ptr<MixerViewModel> model_;
    std::shared_ptr<ChannelState> channel_;
};

struct Reach {
    int cycles;
    double micros;
};

// One write, or nothing when a cycle went by unseen.
std::optional<Reach> measureOnce(Rig& rig, int percent, Clock::duration phase) {
    const std::uint64_t before = rig.machine.played(rig.speakers).cycles;
    if (!rig.machine.waitForCycles(rig.speakers, before + 1, 1s)) return std::nullopt;
    std::this_thread::sleep_for(phase);
    const std::uint64_t seen = rig.machine.played(rig.speakers).cycles;
    const Clock::time_point written = rig.setVolume(percent);
    const float expected = kSample * float(percent) / 100.0f;
    std::optional<std::uint64_t> next;  // the first cycle that started after the write
    for (std::uint64_t cycle = seen + 1; cycle < seen + 100; ++cycle) {
        if (!rig.machine.waitForCycles(rig.speakers, cycle, 1s)) return std::nullopt;
        const simulator::Played played = rig.machine.played(rig.speakers);
        if (played.cycles != cycle) return std::nullopt;
        if (!next && played.ioStarted > written) next = cycle;
        if (played.samples.at(0) == expected) {
            const int cycles = int(cycle - next.value_or(cycle + 1)) + 1;
            return Reach{
                cycles,
                std::chrono::duration<double, std::micro>(played.ioStarted - written).count()};
        }
    }
    return std::nullopt;
}

void SliderToSound(benchmark::State& state) {
    Rig rig;
    const auto period = std::chrono::duration_cast<Clock::duration>(512.0 / 48000.0 * 1s);
    std::mt19937 random(17);
    std::uniform_int_distribution<Clock::rep> phase(0, period.count() - 1);
    std::vector<Reach> reaches;
    int retried = 0;
    for (auto _ : state) {
        for (int write = 0; write < 1000; ++write) {
            const int percent = write % 2 == 0 ? 50 : 100;
            std::optional<Reach> reach;
            while (!(reach = measureOnce(rig, percent, Clock::duration(phase(random))))) {
                ++retried;
            }
            reaches.push_back(*reach);
        }
    }
    auto at = [&](double q, auto field) {
        std::vector<double> values;
        for (const Reach& reach : reaches) values.push_back(double(reach.*field));
        std::sort(values.begin(), values.end());
        return values[std::size_t(q * double(values.size() - 1))];
    };
    state.counters["cycles_median"] = at(0.5, &Reach::cycles);
    state.counters["cycles_worst"] = at(1.0, &Reach::cycles);
    state.counters["us_median"] = at(0.5, &Reach::micros);
    state.counters["us_worst"] = at(1.0, &Reach::micros);
    state.counters["later_than_next"] = double(
        std::count_if(reaches.begin(), reaches.end(), [](const Reach& r) { return r.cycles > 1; }));
    state.counters["writes"] = double(reaches.size());
    state.counters["retried"] = retried;
}
BENCHMARK(SliderToSound)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
