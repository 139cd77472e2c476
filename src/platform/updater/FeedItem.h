#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/URL.h"

namespace tavrin::updater {

// Largest feed and largest archive the framework downloads.
inline constexpr std::size_t MaxFeedBytes = 1 << 20;
inline constexpr std::size_t MaxArchiveBytes = std::size_t{256} << 20;

// The channel that every user is offered; an item without "channel" belongs to it.
inline constexpr const char* DefaultChannel = "stable";

// One release in the feed:
//   {"version": "43", "displayVersion": "1.2.0", "channel": "beta",
//    "archiveURL": "https://…", "archiveSize": 123456, "edSignature": "<Base64 of 64 bytes>",
//    "releaseNotes": "Markdown text"}
// "version" is the build number that the bundle's "CFBundleVersion" is compared with;
// "displayVersion" defaults to it; "releaseNotes" may be absent.
struct FeedItem {
    std::uint64_t version = 0;
    std::string displayVersion;
    std::optional<std::string> channel;
    foundation::URL archiveURL;
    std::size_t archiveSize = 0;
    std::vector<std::uint8_t> signature;  // Ed25519, detached, over the whole archive
    std::string releaseNotes;

    bool operator==(const FeedItem&) const = default;
};

// Parses a build number: a positive decimal integer without leading zeros that fits 64 bits.
std::optional<std::uint64_t> parseBuildNumber(std::string_view text);

struct Feed {
    std::vector<FeedItem> items;
    // Items that were skipped because they are not well formed, or of a form that a newer
    // publisher writes and this version does not know.
    std::size_t unreadableItems = 0;
};

// The feed's readable items. A feed that is not such a JSON document, or whose items are all
// unreadable, gives an absent result with `problem` set.
std::optional<Feed> parseFeed(std::string_view body, std::string& problem);

// The feed document of `items`, which parseFeed() reads back as the same items.
std::string serializeFeed(const std::vector<FeedItem>& items);

// The item with the highest version above `currentBuild` among the default channel and
// `allowedChannels`; on equal versions the earlier item wins.
std::optional<FeedItem> newestUpdate(const std::vector<FeedItem>& items, std::uint64_t currentBuild,
                                     const std::set<std::string>& allowedChannels);

}  // namespace tavrin::updater
