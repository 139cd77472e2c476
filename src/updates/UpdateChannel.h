#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tavrin {

// The update channel the application follows.
enum class UpdateChannel { stable, beta };

inline constexpr std::array<UpdateChannel, 2> allUpdateChannels = {UpdateChannel::stable,
                                                                   UpdateChannel::beta};

// "stable" or "beta".
std::string rawValue(UpdateChannel channel);

// Exactly "stable" or "beta" (case-sensitive); anything else is absent.
std::optional<UpdateChannel> updateChannel(std::string_view rawValue);

// Channels the updater may offer besides the feed's default channel.
std::set<std::string> feedAllowedChannels(UpdateChannel channel);

}  // namespace tavrin
