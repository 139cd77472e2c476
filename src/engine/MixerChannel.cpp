/*
 * Builds a channel by moving the by-value arguments into its fields; the gain is stored as given,
 * unclamped.
 */
#include "engine/MixerChannel.h"

#include <utility>

namespace tavrin {

MixerChannel::MixerChannel(AudioApp app, float gain, bool muted,
                           std::optional<std::string> outputDeviceUID, EQSettings eq)
    : app_(std::move(app)),
      gain_(gain),
      muted_(muted),
      outputDeviceUID_(std::move(outputDeviceUID)),
      eq_(std::move(eq)) {}

}  // namespace tavrin
