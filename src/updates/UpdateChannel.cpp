/*
 * Converts update channels to and from their text and to the set the updater may offer.
 */
#include "updates/UpdateChannel.h"

namespace tavrin {

std::string rawValue(UpdateChannel channel) {
    return channel == UpdateChannel::beta ? "beta" : "stable";
}

std::optional<UpdateChannel> updateChannel(std::string_view rawValue) {
    if (rawValue == "stable") return UpdateChannel::stable;
    if (rawValue == "beta") return UpdateChannel::beta;
    return std::nullopt;
}

std::set<std::string> feedAllowedChannels(UpdateChannel channel) {
    if (channel == UpdateChannel::beta) return {"beta"};
    // Stable adds no name: the feed's default channel needs none.
    return {};
}

}  // namespace tavrin
