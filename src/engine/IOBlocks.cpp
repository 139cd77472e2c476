/*
 * Runs the per-cycle audio work: the channel path scales input into output and measures it, while
 * the probe path only measures. A channel block carries a body chosen when it is made; each
 * callback reads the gain from the mix box, passes paired buffers through that body's kernel and
 * publishes counts and peak through MixMetrics. The two paths treat the peak differently: a
 * channel callback overwrites it, a probe callback only raises it.
 */
#include "engine/IOBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "engine/GainKernel.h"

namespace tavrin::IOBlocks {

namespace {

// Zero for a missing list keeps the loops below from ever indexing mBuffers through null.
UInt32 bufferCount(const AudioBufferList* list) noexcept {
    return list != nullptr && list->mBuffers != nullptr ? list->mNumberBuffers : 0;
}

using Kernel = float (*)(const float*, float*, std::size_t, float) noexcept;
using ChannelBody = void (*)(const RealtimeMixBox&, MixMetrics&, const AudioBufferList*,
                             AudioBufferList*) noexcept;

// The kernel is a template argument rather than a runtime pointer, so it can be inlined into the
// loop.
template <Kernel kernel>
[[gnu::always_inline]] inline void channelWith(const RealtimeMixBox& mix, MixMetrics& metrics,
                                               const AudioBufferList* input,
                                               AudioBufferList* output) noexcept {
    const float gain = mix.effectiveGain();  // once: one value serves the whole callback
    const UInt32 inCount = bufferCount(input);
    const UInt32 outCount = bufferCount(output);
    metrics.setInBufs(static_cast<std::int32_t>(inCount));
    metrics.setOutBufs(static_cast<std::int32_t>(outCount));

    float peak = 0.0f;
    for (UInt32 i = 0; i < std::min(inCount, outCount); ++i) {
        const AudioBuffer& in = input->mBuffers[i];
        AudioBuffer& out = output->mBuffers[i];
        if (in.mData == nullptr || out.mData == nullptr) continue;
        // The shorter side bounds the kernel: 4096 input bytes against 2048 output bytes give 512
        // samples. The division drops a trailing partial float.
        const std::size_t samples = std::min(in.mDataByteSize, out.mDataByteSize) / sizeof(float);
        const float pairPeak = kernel(static_cast<const float*>(in.mData),
                                      static_cast<float*>(out.mData), samples, gain);
        if (pairPeak > peak) peak = pairPeak;
    }
    // Stored even when no pair was processed, so a callback without usable buffers reports 0
    // instead of an earlier peak.
    metrics.setInPeak(peak);
    metrics.countCycle();
}

// One body per instruction set, each with its kernel inline; a block is given one when it is
// made, so a callback makes no choice.
#if defined(__x86_64__)
[[gnu::flatten]] void channelSse2(const RealtimeMixBox& mix, MixMetrics& metrics,
                                  const AudioBufferList* input, AudioBufferList* output) noexcept {
    channelWith<GainKernel::applySse2>(mix, metrics, input, output);
}
// Contains AVX2 instructions, so it may run only where avx2Supported() returned true;
// fastestChannelBody() keeps that rule.
[[gnu::target("avx2"), gnu::flatten]] void channelAvx2(const RealtimeMixBox& mix,
                                                       MixMetrics& metrics,
                                                       const AudioBufferList* input,
                                                       AudioBufferList* output) noexcept {
    channelWith<GainKernel::applyAvx2>(mix, metrics, input, output);
}
ChannelBody fastestChannelBody() {
    return GainKernel::avx2Supported() ? channelAvx2 : channelSse2;
}
#else
[[gnu::flatten]] void channelScalar(const RealtimeMixBox& mix, MixMetrics& metrics,
                                    const AudioBufferList* input,
                                    AudioBufferList* output) noexcept {
    channelWith<GainKernel::applyScalar>(mix, metrics, input, output);
}
ChannelBody fastestChannelBody() {
    return channelScalar;
}
#endif

}  // namespace

void channel(const RealtimeMixBox& mix, MixMetrics& metrics, const AudioBufferList* input,
             AudioBufferList* output) noexcept {
    // Chosen on the first call and reused by later ones. Blocks from makeChannelBlock bypass this
    // static and its initialisation check.
    static const ChannelBody body = fastestChannelBody();
    body(mix, metrics, input, output);
}

void probe(MixMetrics& metrics, const AudioBufferList* input) noexcept {
    float peak = 0.0f;
    for (UInt32 i = 0; i < bufferCount(input); ++i) {
        const AudioBuffer& in = input->mBuffers[i];
        if (in.mData == nullptr) continue;
        const auto* samples = static_cast<const float*>(in.mData);
        for (std::size_t k = 0; k < in.mDataByteSize / sizeof(float); ++k) {
            const float a = std::fabs(samples[k]);
            if (a > peak) peak = a;  // false for NaN
        }
    }
    // Callback peaks of 0.2, 0.5 and 0.1 leave 0.5. The separate read and write lose no update
    // only because the block is the sole writer.
    if (peak > metrics.inPeak()) metrics.setInPeak(peak);
    metrics.countCycle();
}

// The closure shares ownership of the mix and metrics, so both stay valid for as long as the block
// exists, even if the session lets go first.
AudioDeviceIOBlock makeChannelBlock(std::shared_ptr<const RealtimeMixBox> mix,
                                    std::shared_ptr<MixMetrics> metrics) {
    return [body = fastestChannelBody(), mix = std::move(mix), metrics = std::move(metrics)](
               const AudioTimeStamp*, const AudioBufferList* input, const AudioTimeStamp*,
               AudioBufferList* output,
               const AudioTimeStamp*) { body(*mix, *metrics, input, output); };
}

AudioDeviceIOBlock makeProbeBlock(std::shared_ptr<MixMetrics> metrics) {
    return [metrics = std::move(metrics)](const AudioTimeStamp*, const AudioBufferList* input,
                                          const AudioTimeStamp*, AudioBufferList*,
                                          const AudioTimeStamp*) { probe(*metrics, input); };
}

}  // namespace tavrin::IOBlocks
