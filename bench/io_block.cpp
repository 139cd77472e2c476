// The channel IO block beside memcpy of the same buffer and beside the plain scalar loop.
// BM_Paired runs the three back to back in every round and reports the median of the per-round
// ratios: the machine drifts between fast and slow states, so only paired figures compare.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "engine/GainKernel.h"
#include "engine/IOBlocks.h"

namespace {

using tavrin::MixMetrics;
using tavrin::RealtimeMixBox;

// Input and output in one arena, output 64 KiB + 2 KiB after input: glibc's memcpy falls into a
// 4 KiB aliasing stall when output minus input is 8 or 16 modulo 4096. The buffer lists sit in the
// arena too, where their offset modulo 4096 lies outside the 256-sample output: on the stack, where
// each run puts them elsewhere, a run whose lists alias that output measured the block 15 % slower.
struct Fixture {
    explicit Fixture(std::size_t samples) : count(samples) {
        arena = static_cast<float*>(std::aligned_alloc(64, kArenaBytes));
        in = arena;
        out = arena + (kOutputOffset / sizeof(float));
        std::mt19937 random(1);
        std::uniform_real_distribution<float> amplitude(-1.0f, 1.0f);
        std::generate(in, in + count, [&] { return amplitude(random); });
        std::fill(out, out + count, 0.0f);
        auto* lists = reinterpret_cast<char*>(arena) + kListOffset;
        const auto bytes = static_cast<UInt32>(count * sizeof(float));
        auto* inBuffer = new (lists) AudioBuffer{2, bytes, in};
        auto* outBuffer = new (lists + sizeof(AudioBuffer)) AudioBuffer{2, bytes, out};
        inList = new (lists + 2 * sizeof(AudioBuffer)) AudioBufferList{1, inBuffer};
        outList = new (lists + 3 * sizeof(AudioBuffer)) AudioBufferList{1, outBuffer};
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
        block(nullptr, inList, nullptr, outList, nullptr);
        benchmark::ClobberMemory();
    }
    void runScalar() {
        benchmark::DoNotOptimize(tavrin::GainKernel::applyScalar(in, out, count, 1.5f));
        benchmark::ClobberMemory();
    }

    static constexpr std::size_t kArenaBytes = 1 << 20;
    static constexpr std::size_t kOutputOffset = 64 * 1024 + 2048;
    static constexpr std::size_t kListOffset = 128 * 1024 + 3584;

    std::size_t count;
    float* arena;
    float* in;
    float* out;
    AudioBufferList* inList;
    AudioBufferList* outList;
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

double quantile(std::vector<double> values, double q) {
    const auto at = values.begin() + std::ptrdiff_t(q * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// One iteration is one round: memcpy, the block and the scalar loop, each repeated, back to back.
void BM_Paired(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    constexpr int kReps = 256;  // the two clock reads add well under 1 % to a batch
    std::vector<double> memcpyNs, blockRatio, scalarRatio;
    for (auto _ : state) {
        const double copy = nanosPerCall([&] { f.copy(); }, kReps);
        const double block = nanosPerCall([&] { f.runBlock(); }, kReps);
        const double scalar = nanosPerCall([&] { f.runScalar(); }, kReps);
        memcpyNs.push_back(copy);
        blockRatio.push_back(block / copy);
        scalarRatio.push_back(scalar / copy);
    }
    // The quartiles of the block's ratio say how far one round strays from the median.
    state.counters["memcpy_ns"] = quantile(memcpyNs, 0.5);
    state.counters["block_x_memcpy"] = quantile(blockRatio, 0.5);
    state.counters["block_x_q1"] = quantile(blockRatio, 0.25);
    state.counters["block_x_q3"] = quantile(blockRatio, 0.75);
    state.counters["scalar_x_memcpy"] = quantile(scalarRatio, 0.5);
}

const std::vector<long> kSizes{256, 1024, 4096};

BENCHMARK(BM_Memcpy)->ArgsProduct({kSizes});
BENCHMARK(BM_IOBlock)->ArgsProduct({kSizes});
BENCHMARK(BM_ScalarLoop)->ArgsProduct({kSizes});
BENCHMARK(BM_Paired)->ArgsProduct({kSizes})->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
