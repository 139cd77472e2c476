// The channel IO block beside memcpy of the same buffer and beside the plain scalar loop.
// BM_Paired runs the three back to back in every round and reports the median of the per-round
// ratios: the machine drifts between fast and slow states, so only paired figures compare.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/GainKernel.h"
#include "engine/IOBlocks.h"

namespace {

using tavrin::MixMetrics;
using tavrin::RealtimeMixBox;

// Input and output in one arena, output 64 KiB + 2 KiB after input: glibc's memcpy falls into a
// 4 KiB aliasing stall when output minus input is 8 or 16 modulo 4096.
struct Fixture {
    explicit Fixture(std::size_t samples) : count(samples) {
        arena = static_cast<float*>(std::aligned_alloc(64, kArenaBytes));
        in = arena;
        out = arena + (kOutputOffset / sizeof(float));
        std::mt19937 random(1);
        std::uniform_real_distribution<float> amplitude(-1.0f, 1.0f);
        std::generate(in, in + count, [&] { return amplitude(random); });
        std::fill(out, out + count, 0.0f);
        inBuffer = {2, static_cast<UInt32>(count * sizeof(float)), in};
        outBuffer = {2, static_cast<UInt32>(count * sizeof(float)), out};
        mix->setGain(1.5f);
        block = tavrin::IOBlocks::makeChannelBlock(mix, metrics);
    }
    ~Fixture() { std::free(arena); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    void copy() {
        std::memcpy(out, in, count * sizeof(float));
        benchmark::ClobberMemory();
    }
    void runBlock() {
        block(nullptr, &inList, nullptr, &outList, nullptr);
        benchmark::ClobberMemory();
    }
    void runScalar() {
        benchmark::DoNotOptimize(tavrin::GainKernel::applyScalar(in, out, count, 1.5f));
        benchmark::ClobberMemory();
    }

    static constexpr std::size_t kArenaBytes = 1 << 20;
    static constexpr std::size_t kOutputOffset = 64 * 1024 + 2048;

    std::size_t count;
    float* arena;
    float* in;
    float* out;
    AudioBuffer inBuffer{};
    AudioBuffer outBuffer{};
    AudioBufferList inList{1, &inBuffer};
    AudioBufferList outList{1, &outBuffer};
    std::shared_ptr<RealtimeMixBox> mix = std::make_shared<RealtimeMixBox>();
    std::shared_ptr<MixMetrics> metrics = std::make_shared<MixMetrics>();
    AudioDeviceIOBlock block;
};

void BM_Memcpy(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) f.copy();
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}

void BM_IOBlock(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) f.runBlock();
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}

void BM_ScalarLoop(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) f.runScalar();
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}

template <typename Run>
double nanosPerCall(Run run, int reps) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) run();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / reps;
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// One iteration is one round: memcpy, the block and the scalar loop, each repeated, back to back.
void BM_Paired(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    constexpr int kReps = 64;
    std::vector<double> memcpyNs, blockRatio, scalarRatio;
    for (auto _ : state) {
        const double copy = nanosPerCall([&] { f.copy(); }, kReps);
        const double block = nanosPerCall([&] { f.runBlock(); }, kReps);
        const double scalar = nanosPerCall([&] { f.runScalar(); }, kReps);
        memcpyNs.push_back(copy);
        blockRatio.push_back(block / copy);
        scalarRatio.push_back(scalar / copy);
    }
    state.counters["memcpy_ns"] = median(memcpyNs);
    state.counters["block_x_memcpy"] = median(blockRatio);
    state.counters["scalar_x_memcpy"] = median(scalarRatio);
}

const std::vector<long> kSizes{256, 1024, 4096};

BENCHMARK(BM_Memcpy)->ArgsProduct({kSizes});
BENCHMARK(BM_IOBlock)->ArgsProduct({kSizes});
BENCHMARK(BM_ScalarLoop)->ArgsProduct({kSizes});
BENCHMARK(BM_Paired)->ArgsProduct({kSizes})->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
