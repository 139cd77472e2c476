/*
 * Feeds JSON text to the update feed parser and checks the items, the count of skipped ones and
 * the problem text. A shared helper builds a valid item, and each test alters a copy to add or
 * spoil fields. A bad item is skipped when another can be read, but a feed whose items are all
 * unreadable is refused. The closing tests cover the round trip through serialization and the
 * choice of the newest item for a build and its channels.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/foundation/Base64.h"
#include "platform/updater/FeedItem.h"

namespace tavrin::updater {
namespace {

// Sixty-four bytes, the length of an Ed25519 signature. The contents are arbitrary, since these
// tests parse signatures without verifying them.
const std::string signature = foundation::base64Encode(std::vector<std::uint8_t>(64, 7));

nlohmann::json item(const std::string& version) {
    return {{"version", version},
            {"archiveURL", "https://example.com/Tavrin-" + version + ".zip"},
            {"archiveSize", 10},
            {"edSignature", signature}};
}

TEST(FeedItemTest, ParsesItemsWithTheirDefaults) {
    auto beta = item("44");
    beta["displayVersion"] = "0.3.0-beta";
    beta["channel"] = "beta";
    beta["extra"] = "ignored";
    const auto body = nlohmann::json{{"items", {item("43"), beta}}}.dump();

    std::string problem;
    const auto feed = parseFeed(body, problem);
    ASSERT_TRUE(feed) << problem;
    const auto& items = feed->items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].version, 43u);
    // Without a display version the item shows its version text, which later tests use to tell
    // items apart.
    EXPECT_EQ(items[0].displayVersion, "43");
    EXPECT_EQ(items[0].channel, std::nullopt);
    EXPECT_EQ(items[0].archiveURL.host(), "example.com");
    EXPECT_EQ(items[0].archiveSize, 10u);
    EXPECT_EQ(items[0].signature, std::vector<std::uint8_t>(64, 7));
    EXPECT_EQ(items[1].displayVersion, "0.3.0-beta");
    EXPECT_EQ(items[1].channel, "beta");
}

TEST(FeedItemTest, UnreadableItemsAreSkippedAndTheReadableOnesKept) {
    auto tooLarge = item("44");
    // This is 2 to the power of 64, one more than an unsigned 64-bit integer can hold.
    tooLarge["version"] = "18446744073709551616";
    // Has a valid version but lacks the archive fields, as an item in a different layout might.
    const nlohmann::json newerForm = {{"version", "45"}, {"archives", nlohmann::json::array()}};
    const auto body = nlohmann::json{{"items", {tooLarge, item("43"), newerForm, 7}}}.dump();

    std::string problem;
    const auto feed = parseFeed(body, problem);
    ASSERT_TRUE(feed) << problem;
    ASSERT_EQ(feed->items.size(), 1u);
    EXPECT_EQ(feed->items[0].version, 43u);
    // The oversized version, the other layout and the bare number 7.
    EXPECT_EQ(feed->unreadableItems, 3u);

    EXPECT_FALSE(parseFeed(nlohmann::json{{"items", {tooLarge, newerForm}}}.dump(), problem));
    EXPECT_EQ(problem, "none of its 2 items can be read (an item has no valid \"version\")");
    EXPECT_EQ(parseFeed(R"({"items": []})", problem)->items.size(), 0u) << "an empty feed is sound";
}

TEST(FeedItemTest, RejectsMalformedFeeds) {
    const auto with = [](const char* key, nlohmann::json value) {
        auto entry = item("43");
        entry[key] = std::move(value);
        // The array is spelled out because braces around a single JSON value may be taken as that
        // value rather than as an array of one.
        return nlohmann::json{{"items", nlohmann::json::array({entry})}}.dump();
    };
    const auto without = [](const char* key) {
        auto entry = item("43");
        entry.erase(key);
        return nlohmann::json{{"items", nlohmann::json::array({entry})}}.dump();
    };
    // In most rows one field spoils the sole item, which leaves nothing readable and so refuses
    // the feed. A version must be a string of digits that is above zero, has no leading zero and
    // fits in 64 bits. A size must be a whole number from 1 to MaxArchiveBytes. A null channel is
    // refused, although an absent one is accepted.
    const std::vector<std::string> bodies = {
        "",
        "not json",
        "[]",
        R"({"items": {}})",
        R"({"items": [1]})",
        without("version"),
        with("version", 43),
        with("version", "0"),
        with("version", "043"),
        with("version", "4.3"),
        with("version", "99999999999999999999999"),
        with("displayVersion", 2),
        with("displayVersion", ""),
        with("channel", ""),
        with("channel", nullptr),
        without("archiveURL"),
        with("archiveURL", "not a url"),
        with("archiveSize", 0),
        with("archiveSize", -1),
        with("archiveSize", "10"),
        with("archiveSize", 1.5),
        with("archiveSize", MaxArchiveBytes + 1),
        without("edSignature"),
        with("edSignature", foundation::base64Encode(std::vector<std::uint8_t>(63, 1))),
        with("edSignature", "not base64!"),
        with("releaseNotes", 5),
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        std::string problem;
        EXPECT_FALSE(parseFeed(body, problem));
        // Refusal must also give a reason, so the caller has something to report.
        EXPECT_FALSE(problem.empty());
    }
}

TEST(FeedItemTest, SerializedFeedReadsBackAsTheSameItems) {
    auto notes = item("44");
    notes["channel"] = "stable";
    notes["displayVersion"] = "0.3.0";
    notes["releaseNotes"] = "* Louder\n* \"Quoted\"";
    std::string problem;
    // Held by value, because the parsed feed is a temporary that ends with this statement.
    const auto items =
        parseFeed(nlohmann::json{{"items", {item("43"), notes}}}.dump(), problem)->items;
    EXPECT_EQ(parseFeed(serializeFeed(items), problem)->items, items) << problem;
}

TEST(FeedItemTest, NewestUpdateKeepsToOfferedChannelsAndNewerBuilds) {
    std::string problem;
    auto beta = item("50");
    beta["channel"] = "beta";
    auto nightly = item("60");
    nightly["channel"] = "nightly";
    auto again = item("45");
    again["displayVersion"] = "second 45";
    // The default channel named explicitly, as the publisher's tool writes it.
    auto stable = item("47");
    stable["channel"] = "stable";
    const auto items =
        parseFeed(nlohmann::json{{"items", {item("41"), item("45"), again, stable, beta, nightly}}}
                      .dump(),
                  problem)
            ->items;

    struct Case {
        std::uint64_t current;
        std::set<std::string> allowed;
        std::optional<std::string> offered;
    };
    // An absent channel and "stable" are both offered without being listed, so build 42 with no
    // channels gets 47 rather than 50 or 60. The update must be strictly newer: 47 gets nothing.
    // Build 50 on beta gets nothing either, as 60 is a nightly. An unknown channel name changes
    // nothing.
    const std::vector<Case> cases = {
        {42, {}, "47"},         {42, {"beta"}, "50"},   {42, {"beta", "nightly"}, "60"},
        {44, {}, "47"},         {47, {}, std::nullopt}, {50, {"beta"}, std::nullopt},
        {1, {"unknown"}, "47"},
    };
    for (const auto& c : cases) {
        const auto update = newestUpdate(items, c.current, c.allowed);
        EXPECT_EQ(update ? std::optional(update->displayVersion) : std::nullopt, c.offered)
            << "current " << c.current;
    }
}

}  // namespace
}  // namespace tavrin::updater
