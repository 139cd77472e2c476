/*
 * Sets up a channel's observable fields; the shorter constructor delegates with 100 percent.
 */
#include "model/ChannelState.h"

#include <utility>

namespace tavrin::model {

// stableKey_ is declared before app_, so the key is read before `app` is moved from.
ChannelState::ChannelState(AudioApp app, int gainPercent, bool muted,
                           std::optional<std::string> outputUID)
    : stableKey_(app.stableKey()), app_(std::move(app)), gainPercent_(gainPercent), muted_(muted) {
    setOutputUID(std::move(outputUID));
}

ChannelState::ChannelState(AudioApp app, bool muted, std::optional<std::string> outputUID)
    : ChannelState(std::move(app), 100, muted, std::move(outputUID)) {}

}  // namespace tavrin::model
