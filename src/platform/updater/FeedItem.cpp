/*
 * Reads and writes the JSON list of available updates and picks the one to offer. parseFeed()
 * checks the document's outer shape and passes each entry to parseItem(), which either yields a
 * complete item or names the first thing wrong with it. serializeFeed() writes the same fields
 * back in the form the parser accepts. newestUpdate() works on items already parsed and compares
 * build numbers, not display versions.
 */
#include "platform/updater/FeedItem.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/foundation/Base64.h"

namespace tavrin::updater {

namespace {

// Checks the fields in order and stops at the first bad one, so `problem` is set only when nothing
// is returned.
std::optional<FeedItem> parseItem(const nlohmann::json& entry, std::string& problem) {
    const auto fail = [&](const char* what) {
        problem = what;
        return std::nullopt;
    };
    if (!entry.is_object()) return fail("an item is not an object");
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = entry.find(key);
        if (found == entry.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };

    const auto version = text("version");
    // The version must be a JSON string: "42" is accepted, the bare number 42 is not.
    const auto build = version ? parseBuildNumber(*version) : std::nullopt;
    if (!build) return fail("an item has no valid \"version\"");

    const auto displayVersion = text("displayVersion");
    // Absent and malformed are told apart here: without the key the item falls back to its version
    // text, but a null, a number or an empty string under it rejects the item.
    if (entry.contains("displayVersion") && (!displayVersion || displayVersion->empty())) {
        return fail("an item's \"displayVersion\" is not a version text");
    }

    const auto channel = text("channel");
    if (entry.contains("channel") && (!channel || channel->empty())) {
        return fail("an item's \"channel\" is not a channel name");
    }

    const auto address = text("archiveURL");
    auto archiveURL = address ? foundation::URL::parse(*address) : std::nullopt;
    if (!archiveURL) return fail("an item has no valid \"archiveURL\"");

    const auto size = entry.find("archiveSize");
    // The type test comes first, which turns away negative and fractional numbers before the value
    // is read. The upper bound is checked before the later conversion to size_t.
    if (size == entry.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > MaxArchiveBytes) {
        return fail("an item has no valid \"archiveSize\"");
    }

    const auto signatureText = text("edSignature");
    auto signature = signatureText ? foundation::base64Decode(*signatureText) : std::nullopt;
    // An Ed25519 signature is 64 bytes long, counted after decoding. Only the form is checked
    // here; nothing is verified against the archive.
    if (!signature || signature->size() != 64) return fail("an item has no valid \"edSignature\"");

    const auto notes = text("releaseNotes");
    if (entry.contains("releaseNotes") && !notes)
        return fail("an item's \"releaseNotes\" is not text");

    return FeedItem{*build,
                    displayVersion.value_or(*version),
                    channel,
                    std::move(*archiveURL),
                    static_cast<std::size_t>(size->get<std::uint64_t>()),
                    std::move(*signature),
                    notes.value_or("")};
}

}  // namespace

// Accepts plain decimal digits without a leading zero, so each number has one spelling and zero is
// excluded: "42" gives 42, while "042", "0" and "+42" give nothing.
std::optional<std::uint64_t> parseBuildNumber(std::string_view text) {
    if (text.empty() || text.front() == '0') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: the error catches text with no leading digit and values beyond 64
    // bits, the end pointer catches trailing text, as in "4.2", where parsing stops at the dot.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Feed> parseFeed(std::string_view body, std::string& problem) {
    const auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        problem = "it is not JSON";
        return std::nullopt;
    }
    const auto items = document.is_object() ? document.find("items") : document.end();
    if (!document.is_object() || items == document.end() || !items->is_array()) {
        problem = "it has no \"items\" list";
        return std::nullopt;
    }
    Feed feed;
    std::string firstProblem;
    // A bad entry is counted and skipped rather than failing the feed: of three entries with one
    // bad, two are returned and unreadableItems is 1.
    for (const auto& entry : *items) {
        std::string itemProblem;
        if (auto item = parseItem(entry, itemProblem)) {
            feed.items.push_back(std::move(*item));
        } else {
            if (firstProblem.empty()) firstProblem = std::move(itemProblem);
            ++feed.unreadableItems;
        }
    }
    // An empty list is a valid feed with nothing to offer; it is a failure only when entries were
    // present and none could be read.
    if (feed.items.empty() && feed.unreadableItems > 0) {
        problem = "none of its " + std::to_string(feed.unreadableItems) + " items can be read (" +
                  firstProblem + ")";
        return std::nullopt;
    }
    return feed;
}

std::string serializeFeed(const std::vector<FeedItem>& items) {
    auto list = nlohmann::json::array();
    for (const auto& item : items) {
        nlohmann::json entry = {{"version", std::to_string(item.version)},
                                {"displayVersion", item.displayVersion},
                                {"archiveURL", item.archiveURL.absoluteString()},
                                {"archiveSize", item.archiveSize},
                                {"edSignature", foundation::base64Encode(item.signature)}};
        // Left out when unset, because parseItem() rejects a "channel" key that holds no name.
        if (item.channel) entry["channel"] = *item.channel;
        if (!item.releaseNotes.empty()) entry["releaseNotes"] = item.releaseNotes;
        list.push_back(std::move(entry));
    }
    return nlohmann::json{{"items", std::move(list)}}.dump(2) + "\n";
}

std::optional<FeedItem> newestUpdate(const std::vector<FeedItem>& items, std::uint64_t currentBuild,
                                     const std::set<std::string>& allowedChannels) {
    const FeedItem* newest = nullptr;
    for (const auto& item : items) {
        const bool offered = !item.channel || *item.channel == DefaultChannel ||
                             allowedChannels.contains(*item.channel);
        // Both comparisons are strict, so the current build is not offered again and the earlier
        // of two equal versions wins. With build 10 running and offered versions 10, 12, 15 and
        // 12, the result is 15.
        if (offered && item.version > currentBuild && (!newest || item.version > newest->version)) {
            newest = &item;
        }
    }
    return newest ? std::optional<FeedItem>(*newest) : std::nullopt;
}

}  // namespace tavrin::updater
