#pragma once

#include <memory>

#include "engine/MixMetrics.h"
#include "engine/RealtimeMixBox.h"
#include "platform/coreaudio/CoreAudioTypes.h"

// The realtime IO blocks. They run on the controller's IO queue, once per IO cycle of their
// device: they must not lock, allocate or call into the actor, and they never fail. A null buffer
// list counts as a list with no buffers.
namespace tavrin::IOBlocks {

// The channel block: writes effective gain x input to the paired output buffer (input i pairs
// with output i), records the peak input of this callback before the gain, the two buffer counts
// and one more cycle. Output buffers without a partner, bytes beyond the shorter buffer of a pair
// and pairs where either side has no data are left as they were handed over.
void channel(const RealtimeMixBox& mix, MixMetrics& metrics, const AudioBufferList* input,
             AudioBufferList* output) noexcept;

// The capture probe's block: only measures. Keeps the largest input peak seen so far and counts
// the cycle; writes nothing to the output and leaves the buffer counts alone.
void probe(MixMetrics& metrics, const AudioBufferList* input) noexcept;

// The blocks as registered with AudioDeviceCreateIOProcIDWithBlock, holding only what they use.
AudioDeviceIOBlock makeChannelBlock(std::shared_ptr<const RealtimeMixBox> mix,
                                    std::shared_ptr<MixMetrics> metrics);
AudioDeviceIOBlock makeProbeBlock(std::shared_ptr<MixMetrics> metrics);

}  // namespace tavrin::IOBlocks
