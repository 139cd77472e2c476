/*
 * Runs the channel and probe IO blocks over hand-built buffer lists, and compares the vector forms
 * of the gain kernel with the plain loop. An IO block test fills a Buffers, hands its list to the
 * block, then reads back the samples and the MixMetrics that the block wrote. Channel tests set
 * gain and mute through a RealtimeMixBox before the call. Samples are compared without a
 * tolerance, so rounding and the treatment of NaN are part of what is pinned down.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "engine/GainKernel.h"
#include "engine/IOBlocks.h"

namespace tavrin {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Prefills outputs to show which samples were written: finite inputs stay within 1.5 and gains
// within 2, so no finite product exceeds 3.
constexpr float kSentinel = 42.0f;

// Buffers of floats with the AudioBufferList that points at them; byte sizes may be overridden.
struct Buffers {
    // Builds from the inside out: the samples, then the buffers that point into them, then the
    // list that points at the buffers. A copy would still point into the original's storage, so
    // each test builds its own in place.
    Buffers(std::initializer_list<std::vector<float>> data) : samples(data) {
        for (auto& s : samples) {
            // Two samples give 8 bytes. The length is carried by the byte size alone; the channel
            // count is 2 even for a single sample.
            buffers.push_back({2, static_cast<UInt32>(s.size() * sizeof(float)), s.data()});
        }
        list = {static_cast<UInt32>(buffers.size()), buffers.data()};
    }
    std::vector<std::vector<float>> samples;
    std::vector<AudioBuffer> buffers;
    AudioBufferList list{};
};

TEST(ChannelIOBlock, AppliesTheEffectiveGainAndTakesThePeakBeforeIt) {
    struct Case {
        float gain;
        bool muted;
        std::vector<float> expected;
    };
    // At gain 1.5 the inputs 0.5 and -0.8 give 0.75 and -1.2; at gain 2 they give 1.0 and -1.6,
    // which is past full scale and not clipped. The peak stays 0.8 in each case, even when muted.
    for (const Case& c : {Case{1.5f, false, {0.75f, -1.2f}}, Case{1.5f, true, {0.0f, 0.0f}},
                          Case{2.0f, false, {1.0f, -1.6f}}}) {
        RealtimeMixBox mix;
        mix.setGain(c.gain);
        mix.setMuted(c.muted);
        MixMetrics metrics;
        Buffers in({{0.5f, -0.8f}});
        Buffers out({{kSentinel, kSentinel}});
        IOBlocks::channel(mix, metrics, &in.list, &out.list);
        // Vector equality takes -0.0 and 0.0 as equal, so the muted case accepts either sign of
        // zero.
        EXPECT_EQ(out.samples[0], c.expected) << "gain " << c.gain << " muted " << c.muted;
        EXPECT_EQ(metrics.inPeak(), 0.8f);
        EXPECT_EQ(metrics.cycles(), 1);
    }
}

TEST(ChannelIOBlock, WritesOnlyTheOutputBufferThatHasAPartner) {
    RealtimeMixBox mix;
    MixMetrics metrics;
    Buffers in({std::vector<float>(512, 0.25f)});
    Buffers out({std::vector<float>(512, kSentinel), std::vector<float>(512, kSentinel)});
    IOBlocks::channel(mix, metrics, &in.list, &out.list);
    EXPECT_EQ(out.samples[0], std::vector<float>(512, 0.25f));
    EXPECT_EQ(out.samples[1], std::vector<float>(512, kSentinel));
    // The counts are the lengths of the two lists, 1 and 2, not the number of pairs processed.
    EXPECT_EQ(metrics.inBufs(), 1);
    EXPECT_EQ(metrics.outBufs(), 2);
    EXPECT_EQ(metrics.inPeak(), 0.25f);
}

TEST(ChannelIOBlock, PairsByIndexAndLeavesWhatItDoesNotPairAlone) {
    RealtimeMixBox mix;
    mix.setGain(2.0f);
    MixMetrics metrics;
    // Pair 0: input of 10 bytes (2 whole samples) into a 4-sample output. Pair 1: the output has
    // no data. Pair 2: 3 bytes, no whole sample. Input 3 has no partner; its peak must not count.
    Buffers in({{0.1f, 0.2f, 0.3f}, {0.9f}, {0.7f}, {0.95f}});
    in.buffers[0].mDataByteSize = 10;
    in.buffers[2].mDataByteSize = 3;
    Buffers out({std::vector<float>(4, kSentinel), {kSentinel}, {kSentinel}});
    out.buffers[1].mData = nullptr;
    IOBlocks::channel(mix, metrics, &in.list, &out.list);
    // 0.1 and 0.2 double to 0.2 and 0.4; the third input is only half covered by the 10 bytes and
    // is dropped.
    EXPECT_EQ(out.samples[0], (std::vector<float>{0.2f, 0.4f, kSentinel, kSentinel}));
    EXPECT_EQ(out.samples[2], std::vector<float>{kSentinel});
    // Only pair 0 counts: 0.9 had no output data, 0.7 no whole sample and 0.95 no partner, though
    // all three are louder.
    EXPECT_EQ(metrics.inPeak(), 0.2f);
    EXPECT_EQ(metrics.inBufs(), 4);
    EXPECT_EQ(metrics.outBufs(), 3);
}

TEST(ChannelIOBlock, NaNIsWrittenTimesGainButNeverRaisesThePeak) {
    RealtimeMixBox mix;
    mix.setGain(0.5f);
    MixMetrics metrics;
    Buffers in({{kNaN, 0.3f, -kNaN}});
    Buffers out({{0.0f, 0.0f, 0.0f}});
    IOBlocks::channel(mix, metrics, &in.list, &out.list);
    EXPECT_TRUE(std::isnan(out.samples[0][0]));
    // Halving only changes the exponent, so the product equals 0.15f exactly.
    EXPECT_EQ(out.samples[0][1], 0.15f);
    EXPECT_TRUE(std::isnan(out.samples[0][2]));
    EXPECT_EQ(metrics.inPeak(), 0.3f);

    Buffers allNaN({std::vector<float>(40, kNaN)});
    Buffers out40({std::vector<float>(40, 0.0f)});
    IOBlocks::channel(mix, metrics, &allNaN.list, &out40.list);
    // With nothing but NaN the peak is 0, neither NaN nor the 0.3 left by the call before.
    EXPECT_EQ(metrics.inPeak(), 0.0f);
}

TEST(ChannelIOBlock, PeakIsOfTheLastCallbackAndTheCounterWraps) {
    RealtimeMixBox mix;
    MixMetrics metrics;
    metrics.setCycles(std::numeric_limits<std::int32_t>::max());
    Buffers loud({{0.9f}});
    Buffers out({{0.0f}});
    IOBlocks::channel(mix, metrics, &loud.list, &out.list);
    EXPECT_EQ(metrics.cycles(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(metrics.inPeak(), 0.9f);

    // Null lists are a valid call: it still counts as a cycle, and it replaces the old peak and
    // both counts with 0.
    IOBlocks::channel(mix, metrics, nullptr, nullptr);
    EXPECT_EQ(metrics.inPeak(), 0.0f);
    EXPECT_EQ(metrics.inBufs(), 0);
    EXPECT_EQ(metrics.outBufs(), 0);
    EXPECT_EQ(metrics.cycles(), std::numeric_limits<std::int32_t>::min() + 1);
}

TEST(ProbeIOBlock, KeepsTheLargestPeakSeenAndCountsCycles) {
    MixMetrics metrics;
    Buffers first({{0.1f, -0.6f}, {kNaN}});
    Buffers second({{0.2f}});
    second.buffers.push_back({2, 4, nullptr});  // a buffer without data is skipped
    // push_back may have moved the array, so the list must be pointed at it again, now with two
    // entries.
    second.list = {2, second.buffers.data()};
    IOBlocks::probe(metrics, &first.list);
    IOBlocks::probe(metrics, &second.list);
    EXPECT_EQ(metrics.inPeak(), 0.6f);
    EXPECT_EQ(metrics.cycles(), 2);
    // The probe was given lists of two buffers, yet this count still reads 0: unlike the channel
    // block, it does not publish it.
    EXPECT_EQ(metrics.inBufs(), 0);
    // The probe must leave its input as it was. Only the first buffer is compared, since the NaN
    // in the second never equals itself.
    EXPECT_EQ(first.samples[0], (std::vector<float>{0.1f, -0.6f}));
}

TEST(ProbeIOBlock, SilenceRunsCyclesButLeavesThePeakAtZero) {
    MixMetrics metrics;
    Buffers silence({std::vector<float>(512, 0.0f)});
    for (int i = 0; i < 3; ++i) IOBlocks::probe(metrics, &silence.list);
    EXPECT_EQ(metrics.cycles(), 3);
    EXPECT_EQ(metrics.inPeak(), 0.0f);
}

// Every form of the kernel must match the plain loop exactly, whatever the length, the alignment
// and the values: NaN of either sign, infinities, negative zero and subnormals included.
using Kernel = float (*)(const float*, float*, std::size_t, float);

// Gives the forms this machine can run. The AVX2 form needs the run-time check because calling it
// on a processor without AVX2 would stop the program; on other architectures the list is empty.
std::vector<Kernel> vectorKernels() {
    std::vector<Kernel> kernels;
#if defined(__x86_64__)
    kernels.push_back(GainKernel::applySse2);
    if (GainKernel::avx2Supported()) kernels.push_back(GainKernel::applyAvx2);
#endif
    return kernels;
}

bool sameSample(float a, float b) {
    // Any NaN matches any other, whatever its sign or payload. All else is compared by its bits,
    // which tells -0.0 from 0.0.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(GainKernel, EveryFormMatchesThePlainLoop) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> amplitude(-1.5f, 1.5f);
    const float specials[] = {kNaN,
                              -kNaN,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              -0.0f,
                              std::numeric_limits<float>::denorm_min()};
    // Lengths on and around multiples of 8, 16 and 32 exercise both full vectors and leftover
    // samples; 0 covers the empty block.
    const std::size_t lengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 100, 1024, 1029};
    const float gains[] = {0.0f, 1.5f, 2.0f};

    for (Kernel kernel : vectorKernels()) {
        for (std::size_t length : lengths) {
            for (std::size_t offset : {0, 1}) {  // 1: not even 8-byte aligned
                for (bool withSpecials : {false, true}) {
                    std::vector<float> in(length + offset);
                    for (float& x : in) x = amplitude(random);
                    if (withSpecials) {
                        // Steps of 5 over 6 specials reach each of them in turn: k = 0, 5, 10, 15
                        // picks entries 0, 5, 4, 3.
                        for (std::size_t k = offset; k < in.size(); k += 5) {
                            in[k] = specials[k % std::size(specials)];
                        }
                    }
                    // The length picks the gain: 33 gives 0, 1024 gives 1.5 and 32 gives 2.
                    // Infinity at gain 0 becomes NaN, which both forms must agree on.
                    const float gain = gains[length % std::size(gains)];
                    // Both outputs start as sentinels and are compared from index 0, so with
                    // offset 1 a write before the block would show.
                    std::vector<float> expected(in.size(), kSentinel), actual = expected;
                    const float expectedPeak = GainKernel::applyScalar(
                        in.data() + offset, expected.data() + offset, length, gain);
                    const float peak =
                        kernel(in.data() + offset, actual.data() + offset, length, gain);
                    SCOPED_TRACE(testing::Message() << "length " << length << " offset " << offset
                                                    << " specials " << withSpecials);
                    EXPECT_TRUE(sameSample(peak, expectedPeak)) << peak << " vs " << expectedPeak;
                    EXPECT_FALSE(std::isnan(peak));
                    for (std::size_t k = 0; k < in.size(); ++k) {
                        ASSERT_TRUE(sameSample(actual[k], expected[k])) << "sample " << k;
                    }
                    // In place gives the same samples.
                    std::vector<float> inPlace = in;
                    kernel(inPlace.data() + offset, inPlace.data() + offset, length, gain);
                    // Starts at the offset, because the sample before it holds an input value here
                    // and a sentinel in the expected output.
                    for (std::size_t k = offset; k < in.size(); ++k) {
                        ASSERT_TRUE(sameSample(inPlace[k], expected[k])) << "in place " << k;
                    }
                }
            }
        }
    }
}

TEST(GainKernel, PlainLoopPeakIgnoresNaNAndCountsInfinity) {
    std::vector<float> in{kNaN, -0.5f, kNaN}, out(3);
    EXPECT_EQ(GainKernel::applyScalar(in.data(), out.data(), 3, 1.0f), 0.5f);
    // The peak is a magnitude, so negative infinity counts as positive infinity.
    in[1] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(GainKernel::applyScalar(in.data(), out.data(), 3, 1.0f),
              std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace tavrin
