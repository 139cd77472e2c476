#include "engine/IOBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "engine/GainKernel.h"

namespace tavrin::IOBlocks {

namespace {

UInt32 bufferCount(const AudioBufferList* list) noexcept {
    return list != nullptr && list->mBuffers != nullptr ? list->mNumberBuffers : 0;
}

}  // namespace

void channel(const RealtimeMixBox& mix, MixMetrics& metrics, const AudioBufferList* input,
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
        const std::size_t samples = std::min(in.mDataByteSize, out.mDataByteSize) / sizeof(float);
        const float pairPeak = GainKernel::apply(static_cast<const float*>(in.mData),
                                                 static_cast<float*>(out.mData), samples, gain);
        if (pairPeak > peak) peak = pairPeak;
    }
    metrics.setInPeak(peak);
    metrics.countCycle();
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
    if (peak > metrics.inPeak()) metrics.setInPeak(peak);
    metrics.countCycle();
}

AudioDeviceIOBlock makeChannelBlock(std::shared_ptr<const RealtimeMixBox> mix,
                                    std::shared_ptr<MixMetrics> metrics) {
    return [mix = std::move(mix), metrics = std::move(metrics)](
               const AudioTimeStamp*, const AudioBufferList* input, const AudioTimeStamp*,
               AudioBufferList* output,
               const AudioTimeStamp*) { channel(*mix, *metrics, input, output); };
}

AudioDeviceIOBlock makeProbeBlock(std::shared_ptr<MixMetrics> metrics) {
    return [metrics = std::move(metrics)](const AudioTimeStamp*, const AudioBufferList* input,
                                          const AudioTimeStamp*, AudioBufferList*,
                                          const AudioTimeStamp*) { probe(*metrics, input); };
}

}  // namespace tavrin::IOBlocks
