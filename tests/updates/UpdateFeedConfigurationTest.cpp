/*
 * Pins how feed settings and release versions are checked, from raw text to a usable value or a
 * precise error. The constructors throw the first problem they meet, UpdatePreflight::validate
 * collects the problems in a list, and the fromBundle readers answer bad entries with an empty
 * optional. For the feed settings, configure() turns the throw into a value and expectResult()
 * compares it with a table row. The tables share one valid key and one valid address, so that a
 * row can vary one setting while the others stay good.
 */
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/updater/UpdaterError.h"
#include "updates/AppReleaseMetadata.h"
#include "updates/UpdateFeedConfiguration.h"
#include "updates/UpdatePreflight.h"

namespace tavrin {
namespace {

using Error = UpdateConfigurationError;

// Encodes `bytes` copies of one value, so keys made here differ in length alone: keyOf(32) is
// accepted, while keyOf(31) and keyOf(33) are valid Base64 of the wrong size.
std::string keyOf(std::size_t bytes) {
    return foundation::base64Encode(std::vector<std::uint8_t>(bytes, 0xA5));
}
const std::string key = keyOf(32);
const std::string feed = "https://updates.example.com/feed.json";

struct Accepted {
    std::string url;
    std::string publicKey;
    UpdateChannel channel;
};
using Result = std::variant<Accepted, Error>;

// Returns either outcome as a value, so one table can hold accepted and refused input. Only the
// configuration error is caught; another exception would escape and fail the test.
Result configure(std::optional<std::string> feedURL, std::optional<std::string> publicKey,
                 std::optional<std::string> channel, bool allowInsecureLocalhost) {
    try {
        const UpdateFeedConfiguration configuration(feedURL, publicKey, channel,
                                                    allowInsecureLocalhost);
        return Accepted{configuration.feedURL.absoluteString(), configuration.publicKey,
                        configuration.channel};
    } catch (const Error& error) {
        return error;
    }
}

// The fatal assertions leave this function before std::get could throw on the wrong alternative.
// They do not stop the caller, so a table goes on to its next row after a mismatch.
void expectResult(const Result& actual, const Result& expected) {
    if (const auto* error = std::get_if<Error>(&expected)) {
        ASSERT_TRUE(std::holds_alternative<Error>(actual));
        EXPECT_EQ(std::get<Error>(actual), *error) << std::get<Error>(actual).value();
        return;
    }
    // The streamed text is evaluated only when the assertion fails, and then `actual` must hold an
    // Error, so this std::get cannot throw.
    ASSERT_TRUE(std::holds_alternative<Accepted>(actual)) << std::get<Error>(actual).what();
    const auto& want = std::get<Accepted>(expected);
    const auto& got = std::get<Accepted>(actual);
    EXPECT_EQ(got.url, want.url);
    EXPECT_EQ(got.publicKey, want.publicKey);
    EXPECT_EQ(got.channel, want.channel);
}

TEST(UpdateFeedConfigurationTest, FeedAddressRules) {
    struct Case {
        std::optional<std::string> feed;
        bool allowInsecureLocalhost;
        Result expected;
    };
    const auto accepted = [](std::string url) {
        return Accepted{std::move(url), key, UpdateChannel::stable};
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, Error::missingFeedURL()},
        {"", true, Error::missingFeedURL()},
        {" \n\t \r\n", true, Error::missingFeedURL()},
        {" " + feed + "\n", false, accepted(feed)},
        {"https:///feed.json", false, Error::invalidFeedURL("https:///feed.json")},
        {"not a url", true, Error::invalidFeedURL("not a url")},
        {"updates.example.com/feed.json", true,
         Error::invalidFeedURL("updates.example.com/feed.json")},
        {"HTTPS://example.com/feed.json", false,
         Error::invalidFeedURL("HTTPS://example.com/feed.json")},
        {"http://localhost/feed.json", false, Error::invalidFeedURL("http://localhost/feed.json")},
        {"http://localhost/feed.json", true, accepted("http://localhost/feed.json")},
        {"http://127.0.0.1:8080/feed.json", false,
         Error::invalidFeedURL("http://127.0.0.1:8080/feed.json")},
        {"http://127.0.0.1:8080/feed.json", true, accepted("http://127.0.0.1:8080/feed.json")},
        {"http://127.0.0.2/feed.json", true, Error::invalidFeedURL("http://127.0.0.2/feed.json")},
        {"http://[::1]/feed.json", true, Error::invalidFeedURL("http://[::1]/feed.json")},
        {"http://LOCALHOST/feed.json", true, Error::invalidFeedURL("http://LOCALHOST/feed.json")},
        {"http://example.com/feed.json", true,
         Error::invalidFeedURL("http://example.com/feed.json")},
        {"ftp://localhost/feed.json", true, Error::invalidFeedURL("ftp://localhost/feed.json")},
        {"file:///tmp/feed.json", true, Error::invalidFeedURL("file:///tmp/feed.json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feed.value_or("<absent>"));
        expectResult(configure(c.feed, key, std::nullopt, c.allowInsecureLocalhost), c.expected);
    }
}

// Whitespace is trimmed at the ends but not inside: the valid key split by a newline after 20
// characters is refused. The error carries no key text, unlike the address and channel errors, so
// different bad keys expect the same value.
TEST(UpdateFeedConfigurationTest, PublicKeyRules) {
    struct Case {
        std::optional<std::string> key;
        Result expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, Error::missingPublicKey()},
        {" \n", Error::missingPublicKey()},
        {"not base64!", Error::invalidPublicKey()},
        {key.substr(0, 20) + "\n" + key.substr(20), Error::invalidPublicKey()},
        {keyOf(31), Error::invalidPublicKey()},
        {keyOf(33), Error::invalidPublicKey()},
        {"  " + key + " \n", Accepted{feed, key, UpdateChannel::stable}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.value_or("<absent>"));
        expectResult(configure(feed, c.key, std::nullopt, false), c.expected);
    }
}

// An absent channel means stable, but one that is present and blank is an error. The error carries
// the text after trimming and lower-casing, so " NIGHTLY " is reported as "nightly".
TEST(UpdateFeedConfigurationTest, ChannelIsTrimmedAndLowerCased) {
    struct Case {
        std::optional<std::string> channel;
        Result expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, Accepted{feed, key, UpdateChannel::stable}},
        {"stable", Accepted{feed, key, UpdateChannel::stable}},
        {" Beta\t", Accepted{feed, key, UpdateChannel::beta}},
        {"STABLE\n", Accepted{feed, key, UpdateChannel::stable}},
        {"", Error::invalidChannel("")},
        {" \n ", Error::invalidChannel("")},
        {"nightly", Error::invalidChannel("nightly")},
        {" NIGHTLY ", Error::invalidChannel("nightly")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel.value_or("<absent>"));
        expectResult(configure(feed, key, c.channel, false), c.expected);
    }
}

// Later inputs stay bad while earlier ones are put right, which shows the order of the checks:
// with a bad key and a bad channel, the key error is thrown and the channel goes unmentioned.
TEST(UpdateFeedConfigurationTest, FirstProblemWinsInOrderAddressKeyChannel) {
    expectResult(configure("ftp://x", "bad", "nightly", false), Error::invalidFeedURL("ftp://x"));
    expectResult(configure(std::nullopt, "bad", "nightly", false), Error::missingFeedURL());
    expectResult(configure(feed, "bad", "nightly", false), Error::invalidPublicKey());
    expectResult(configure(feed, key, "nightly", false), Error::invalidChannel("nightly"));
}

// Unlike the constructor, validate goes on after a problem and keeps the order version, build,
// address, key, channel. An absent version or build is reported as invalid with empty text,
// whereas an absent address or key has a "missing" error of its own.
TEST(UpdatePreflightTest, ListsEveryProblemInOrder) {
    EXPECT_EQ(UpdatePreflight::validate(std::nullopt, std::nullopt, "ftp://x", std::nullopt,
                                        "Nightly ", false),
              (std::vector<Error>{Error::invalidMarketingVersion(""), Error::invalidBuildNumber(""),
                                  Error::invalidFeedURL("ftp://x"), Error::missingPublicKey(),
                                  Error::invalidChannel("nightly")}));
    // The absent channel means stable and adds no error, so five inputs give four problems.
    EXPECT_EQ(
        UpdatePreflight::validate("1.2", "007", std::nullopt, keyOf(33), std::nullopt, false),
        (std::vector<Error>{Error::invalidMarketingVersion("1.2"), Error::invalidBuildNumber("007"),
                            Error::missingFeedURL(), Error::invalidPublicKey()}));
    EXPECT_TRUE(UpdatePreflight::validate("1.2.3", "42", feed, key, "beta", false).empty());
}

TEST(UpdateFeedConfigurationTest, ReadsTheBundleAndNeverEnablesOnBadEntries) {
    // This address depends on two rules: its leading space must be trimmed, and http needs the
    // Boolean flag. That is why spoiling the flag alone is enough to break the dictionary further
    // down.
    const nlohmann::json valid = {{updater::FeedURLKey, " http://localhost:9/feed.json"},
                                  {updater::PublicKeyKey, key},
                                  {"AppUpdateChannel", "beta"},
                                  {updater::AllowInsecureLocalhostKey, true}};
    const auto configuration = UpdateFeedConfiguration::fromBundle(foundation::Bundle(valid));
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->feedURL.absoluteString(), "http://localhost:9/feed.json");
    EXPECT_EQ(configuration->channel, UpdateChannel::beta);

    const auto changed = [&](const char* entry, nlohmann::json value) {
        auto dictionary = valid;
        dictionary[entry] = std::move(value);
        return dictionary;
    };
    const std::vector<nlohmann::json> broken = {
        changed(updater::FeedURLKey, 42),
        changed(updater::PublicKeyKey, nlohmann::json::array({key})),
        changed(updater::AllowInsecureLocalhostKey, "true"),  // not a Boolean: http refused
        nlohmann::json::object(),
    };
    for (const auto& dictionary : broken) {
        SCOPED_TRACE(dictionary.dump());
        // Bad entries give an empty optional here, not an exception as from the constructor. A
        // number for the address and an array around a good key both count as bad.
        EXPECT_EQ(UpdateFeedConfiguration::fromBundle(foundation::Bundle(dictionary)),
                  std::nullopt);
    }
    // A channel of another type reads as absent, which means stable.
    const auto numberChannel =
        UpdateFeedConfiguration::fromBundle(foundation::Bundle(changed("AppUpdateChannel", 1)));
    ASSERT_TRUE(numberChannel);
    EXPECT_EQ(numberChannel->channel, UpdateChannel::stable);
}

// These strings are not trimmed, unlike the feed settings: "1.2.3\n" and " 42" are refused. The
// last row has both parts wrong and expects the version error, which fixes the order of the
// checks.
TEST(AppReleaseMetadataTest, ChecksVersionBeforeBuild) {
    struct Case {
        std::string version;
        std::string build;
        std::optional<Error> error;
    };
    const std::vector<Case> cases = {
        {"1.2.3", "42", std::nullopt},
        {"10.20.30", "1", std::nullopt},
        {"1.2", "42", Error::invalidMarketingVersion("1.2")},
        {"1.2.3.4", "42", Error::invalidMarketingVersion("1.2.3.4")},
        {"1.2.3-beta", "42", Error::invalidMarketingVersion("1.2.3-beta")},
        {"v1.2.3", "42", Error::invalidMarketingVersion("v1.2.3")},
        {"1.2.3\n", "42", Error::invalidMarketingVersion("1.2.3\n")},
        {"１.2.3", "42", Error::invalidMarketingVersion("１.2.3")},  // full-width digit
        {"1.2.3", "0", Error::invalidBuildNumber("0")},
        {"1.2.3", "007", Error::invalidBuildNumber("007")},
        {"1.2.3", "12a", Error::invalidBuildNumber("12a")},
        {"1.2.3", " 42", Error::invalidBuildNumber(" 42")},
        {"1.2", "0", Error::invalidMarketingVersion("1.2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version + " / " + c.build);
        try {
            const AppReleaseMetadata metadata(c.version, c.build);
            // Reached only when the constructor did not throw, so a row that expects an error
            // fails here. In the handler, a valid row's empty `c.error` cannot equal the caught
            // error, so an unexpected throw fails as well.
            EXPECT_FALSE(c.error);
            EXPECT_EQ(metadata.marketingVersion, c.version);
            EXPECT_EQ(metadata.buildNumber, c.build);
        } catch (const Error& error) {
            EXPECT_EQ(std::optional(error), c.error);
        }
    }
}

// The build must be a string: the number 7 is refused where "7" is accepted. An invalid version
// also gives an empty result instead of the constructor's exception.
TEST(AppReleaseMetadataTest, FromBundleNeedsTwoValidStrings) {
    const auto read = [](nlohmann::json dictionary) {
        return AppReleaseMetadata::fromBundle(foundation::Bundle(std::move(dictionary)));
    };
    EXPECT_EQ(read({{"CFBundleShortVersionString", "0.1.0"}, {"CFBundleVersion", "7"}}),
              AppReleaseMetadata("0.1.0", "7"));
    EXPECT_EQ(read({{"CFBundleShortVersionString", "0.1.0"}, {"CFBundleVersion", 7}}),
              std::nullopt);
    EXPECT_EQ(read({{"CFBundleShortVersionString", "0.1.0"}}), std::nullopt);
    EXPECT_EQ(read({{"CFBundleShortVersionString", "0.1"}, {"CFBundleVersion", "7"}}),
              std::nullopt);
}

TEST(UpdateConfigurationErrorTest, DescriptionsAreFixedAndNameTheFramework) {
    const std::vector<std::pair<Error, std::string>> cases = {
        {Error::invalidFeedURL("ftp://x"),
         "The update feed URL must use HTTPS (or explicit localhost development mode)."},
        {Error::invalidChannel("nightly"), "The update channel must be stable or beta."},
        {Error::invalidMarketingVersion("1"),
         "The marketing version must use major.minor.patch format."},
        {Error::invalidBuildNumber("0"), "The build number must be a positive integer."},
        {Error::missingFeedURL(), "No update feed is configured for this build."},
        {Error::missingPublicKey(),
         "No Freshet update signing public key is configured for this build."},
        {Error::invalidPublicKey(), "The Freshet update signing public key is invalid."},
    };
    for (const auto& [error, description] : cases) {
        EXPECT_EQ(error.errorDescription(), description);
        EXPECT_STREQ(error.what(), description.c_str());
    }
    // Equality also compares the carried value; the tables above depend on this to tell one
    // refused text from another.
    EXPECT_NE(Error::invalidChannel("a"), Error::invalidChannel("b"));
    EXPECT_NE(Error::invalidFeedURL(""), Error::missingFeedURL());
}

TEST(UpdateChannelTest, RawValuesAndAllowedChannels) {
    EXPECT_EQ(allUpdateChannels, (std::array{UpdateChannel::stable, UpdateChannel::beta}));
    EXPECT_EQ(rawValue(UpdateChannel::stable), "stable");
    EXPECT_EQ(rawValue(UpdateChannel::beta), "beta");
    EXPECT_EQ(updateChannel("beta"), UpdateChannel::beta);
    // The lookup is exact. Trimming and lower-casing belong to the configuration, which accepts "
    // Beta\t" although this lookup refuses "Beta".
    EXPECT_EQ(updateChannel("Beta"), std::nullopt);
    EXPECT_EQ(updateChannel(" stable"), std::nullopt);
    EXPECT_EQ(feedAllowedChannels(UpdateChannel::stable), std::set<std::string>{});
    EXPECT_EQ(feedAllowedChannels(UpdateChannel::beta), std::set<std::string>{"beta"});
}

}  // namespace
}  // namespace tavrin
