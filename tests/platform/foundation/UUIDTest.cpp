/*
 * Checks the text form of new UUIDs and that a thousand of them differ.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/foundation/UUID.h"

namespace tavrin::foundation {
namespace {

TEST(UUIDTest, TextIsUpperCaseVersionFourForm) {
    // The third group starts with the version digit 4. The fourth starts with 8, 9, A or B, whose
    // top two bits are 10, the variant.
    const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    for (int i = 0; i < 20; ++i) {
        const auto text = UUID().uuidString();
        EXPECT_TRUE(std::regex_match(text, form)) << text;
    }
}

TEST(UUIDTest, EachIsNew) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) seen.insert(UUID().uuidString());
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace tavrin::foundation
