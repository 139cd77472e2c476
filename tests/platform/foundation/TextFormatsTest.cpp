/*
 * Runs the text helpers over tables of inputs and expected results: Base64, URL parsing, trimming,
 * lowercasing, comparison and error descriptions. Most tests loop over a local table and put the
 * input in the failure trace, so a failing row can be told from the others. An empty optional
 * stands for refused input or an absent part, which is different from an empty value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/URL.h"

namespace tavrin::foundation {
namespace {

TEST(Base64Test, DecodesOnlyStrictPaddedText) {
    struct Case {
        const char* text;
        // Absent means the text is refused. Empty text is accepted and gives an empty vector
        // instead.
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    // In "+/8=" the characters stand for 62, 63 and 60, or 111110 111111 111100 in bits. The first
    // sixteen bits are 0xFB 0xFF and the two left over are zero.
    const std::vector<Case> cases = {
        {"", std::vector<std::uint8_t>{}},
        {"AQID", std::vector<std::uint8_t>{1, 2, 3}},
        {"AQI=", std::vector<std::uint8_t>{1, 2}},
        {"AQ==", std::vector<std::uint8_t>{1}},
        {"+/8=", std::vector<std::uint8_t>{0xFB, 0xFF}},
        {"AQ", std::nullopt},          // padding missing
        {"AQ=", std::nullopt},         // padding short
        {"AQID\nBA==", std::nullopt},  // inner line break
        {" AQID", std::nullopt},
        {"AQ-_", std::nullopt},  // URL-safe alphabet
        {"AQID*", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes);
    }
}

TEST(Base64Test, EncodingRoundTrips) {
    std::vector<std::uint8_t> bytes(33);
    // The cast keeps the low eight bits, so the values wrap: index 7 gives 259, stored as 3.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
    // Lengths 0 to 33 cover every remainder modulo 3, and so endings with no, one and two padding
    // characters.
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const std::span<const std::uint8_t> prefix(bytes.data(), n);
        const auto text = base64Encode(prefix);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(base64Decode(text), std::vector<std::uint8_t>(prefix.begin(), prefix.end()));
    }
}

TEST(URLTest, ParsesSchemeHostAndPortAsWritten) {
    struct Case {
        const char* text;
        std::optional<std::string> scheme;
        std::optional<std::string> host;
        std::optional<int> port;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"https://updates.example.com/feed.json", "https", "updates.example.com", {}, "/feed.json"},
        {"HTTPS://Example.COM", "HTTPS", "Example.COM", {}, ""},
        {"http://127.0.0.1:8080/a?b#c", "http", "127.0.0.1", 8080, "/a"},
        {"http://user:pw@localhost:1/", "http", "localhost", 1, "/"},
        {"https://[::1]:443/x", "https", "::1", 443, "/x"},
        {"https:///feed.json", "https", {}, {}, "/feed.json"},
        {"file:///tmp/feed.json", "file", {}, {}, "/tmp/feed.json"},
        {"mailto:someone@example.com", "mailto", {}, {}, "someone@example.com"},
        {"example.com/feed", {}, {}, {}, "example.com/feed"},
        {"//example.com/feed", {}, "example.com", {}, "/feed"},
        {"https://example.com:/x", "https", "example.com", {}, "/x"},
        {"https://a/%41", "https", "a", {}, "/%41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = URL::parse(c.text);
        // Must be an ASSERT, since the lines below dereference the optional.
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
    }
}

TEST(URLTest, RejectsTextThatIsNoURL) {
    // Among these are a "%" without two hex digits, a port above 65535, a bracketed host that is
    // unclosed or no address, and a raw non-ASCII letter.
    for (const char* text : {"", "https://exa mple.com", "https://a/\n", "https://a/%zz",
                             "https://a/%4", "https://a:99999/", "https://a:8x/", "https://[::1/",
                             "https://[zz]/", "https://a/[x]", "https://a/\"", "https://a/é"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URL::parse(text).has_value());
    }
}

TEST(StringsTest, TrimsOnlyItsCharacterSetAtBothEnds) {
    struct Case {
        const char* text;
        CharacterSet set;
        const char* trimmed;
    };
    // The plain whitespace set leaves line breaks alone, so "\na\n" comes back whole, but it does
    // take Unicode spaces such as U+00A0 and U+3000. The wider set also removes the line separator
    // U+2028.
    const std::vector<Case> cases = {
        {"  a b \t", CharacterSet::whitespaces, "a b"},
        {"\na\n", CharacterSet::whitespaces, "\na\n"},
        {" \r\n a b \n\u2028", CharacterSet::whitespacesAndNewlines, "a b"},
        {"\u00a0\u3000x\u2003", CharacterSet::whitespaces, "x"},
        {" \n\t ", CharacterSet::whitespacesAndNewlines, ""},
        {"", CharacterSet::whitespacesAndNewlines, ""},
        {"é", CharacterSet::whitespacesAndNewlines, "é"},
        {" \xff ", CharacterSet::whitespaces, "\xff"},  // invalid UTF-8 stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimmingCharacters(c.text, c.set), c.trimmed);
    }
}

TEST(StringsTest, LowercasesUnicode) {
    EXPECT_EQ(lowercased("BeTa"), "beta");
    EXPECT_EQ(lowercased("ÄÖÜ STABLE"), "äöü stable");
    EXPECT_EQ(lowercased("I"), "i");  // not the Turkish dotless i
}

TEST(StringsTest, ComparesUnderTheLocaleWithoutRegardToCase) {
    struct Case {
        const char* a;
        const char* b;
        std::weak_ordering order;
    };
    // Digits are compared one at a time, so "item 2" sorts after "item 10" because 2 is greater
    // than 1. In UTF-8 "é" starts with 0xC3, above "f" at 0x66, so a byte comparison would put
    // "éclair" after "fig".
    const Case cases[] = {
        {"alpha", "Beta", std::weak_ordering::less},
        {"Beta", "gamma", std::weak_ordering::less},
        {"beta", "BETA", std::weak_ordering::equivalent},
        {"Zebra", "apple", std::weak_ordering::greater},
        {"éclair", "eclair", std::weak_ordering::greater},  // accents still count
        {"éclair", "fig", std::weak_ordering::less},        // but not as bytes do
        {"item 2", "item 10", std::weak_ordering::greater},
        {"", "a", std::weak_ordering::less},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(localizedCaseInsensitiveCompare(c.a, c.b), c.order);
    }
}

TEST(ErrorTest, CarriesDomainCodeDescriptionAndUnderlyingError) {
    auto cause = std::make_shared<const Error>(NSURLErrorDomain, -999, "cancelled");
    const Error error("Outer", 7, "Outer failed", cause);
    EXPECT_EQ(error.domain(), "Outer");
    EXPECT_EQ(error.code(), 7);
    EXPECT_EQ(error.localizedDescription(), "Outer failed");
    EXPECT_STREQ(error.what(), "Outer failed");
    // Compares shared pointers, so the very same cause object must come back, not an equal copy.
    EXPECT_EQ(error.underlyingError(), cause);
    // Without a description of its own, an error composes one from its domain and code.
    EXPECT_EQ(Error(NSCocoaErrorDomain, 3072).localizedDescription(),
              "The operation couldn’t be completed. (NSCocoaErrorDomain error 3072.)");
}

}  // namespace
}  // namespace tavrin::foundation
