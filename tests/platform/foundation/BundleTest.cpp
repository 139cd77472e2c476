/*
 * Builds bundles from in-memory JSON and from files, then compares typed lookups with expected
 * values. Lookups return optionals, so a value of the wrong type looks the same as a missing one.
 * File tests share a fixture that writes one temporary file and removes it after each test. The
 * last two tests compare paths and process ids with what the system itself reports.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessInfo.h"

namespace tavrin::foundation {
namespace {

TEST(BundleTest, TypedReadsTreatAnotherTypeAsAbsent) {
    const Bundle bundle(nlohmann::json{{"CFBundleIdentifier", "app.example"},
                                       {"Name", "x"},
                                       {"Number", 42},
                                       {"Flag", true},
                                       {"FlagText", "true"},
                                       {"Null", nullptr}});
    EXPECT_EQ(bundle.bundleIdentifier(), "app.example");
    EXPECT_EQ(bundle.string("Name"), "x");
    EXPECT_EQ(bundle.string("Number"), std::nullopt);
    EXPECT_EQ(bundle.string("Null"), std::nullopt);
    EXPECT_EQ(bundle.string("Missing"), std::nullopt);
    EXPECT_EQ(bundle.boolean("Flag"), true);
    EXPECT_EQ(bundle.boolean("FlagText"), std::nullopt);
    EXPECT_EQ(bundle.boolean("Number"), std::nullopt);
}

TEST(BundleTest, IdentifierIsAbsentWhenMissingEmptyOrNotAString) {
    EXPECT_EQ(Bundle(nlohmann::json::object()).bundleIdentifier(), std::nullopt);
    EXPECT_EQ(Bundle(nlohmann::json{{"CFBundleIdentifier", ""}}).bundleIdentifier(), std::nullopt);
    EXPECT_EQ(Bundle(nlohmann::json{{"CFBundleIdentifier", 7}}).bundleIdentifier(), std::nullopt);
}

TEST(BundleTest, DictionaryThatIsNotAnObjectReadsAsEmpty) {
    // The two strings look like a key and its value, yet the array must not be read as a pair.
    const Bundle bundle(nlohmann::json::array({"CFBundleIdentifier", "x"}));
    EXPECT_TRUE(bundle.infoDictionary().is_object());
    EXPECT_TRUE(bundle.infoDictionary().empty());
}

class BundleFileTest : public ::testing::Test {
  protected:
    std::filesystem::path write(const std::string& contents) {
        // The temporary stream is destroyed at the end of this statement, so the contents are
        // flushed and closed before the path is handed out.
        std::ofstream(path_, std::ios::binary) << contents;
        return path_;
    }
    void TearDown() override { std::filesystem::remove(path_); }

    // The process id keeps test processes that run at the same time from sharing a file.
    std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                  ("tavrin-bundle-" + std::to_string(getpid()) + ".json");
};

TEST_F(BundleFileTest, ReadsTheDictionaryFromItsFile) {
    const auto bundle = Bundle::withInfoFile(write(R"({"CFBundleIdentifier": "app.tavrin.T"})"));
    EXPECT_EQ(bundle.bundleIdentifier(), "app.tavrin.T");
}

TEST_F(BundleFileTest, MissingMalformedOrNonObjectFileGivesAnEmptyDictionary) {
    // These are a truncated object, valid JSON that is not an object, an empty file and bytes that
    // are not UTF-8. Each write truncates the file left by the previous round.
    for (const std::string contents : {R"({"CFBundleIdentifier": )", "[1, 2]", "", "\xff\xfe"}) {
        SCOPED_TRACE(contents);
        EXPECT_TRUE(Bundle::withInfoFile(write(contents)).infoDictionary().empty());
    }
    EXPECT_TRUE(Bundle::withInfoFile("/nonexistent/Info.json").infoDictionary().empty());
}

TEST(BundleTest, MainBundleFileSitsBesideTheExecutable) {
    const auto executable = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(Bundle::defaultMainInfoFile(), executable.parent_path() / "Info.json");
}

TEST(ProcessInfoTest, ProcessIdentifierIsThisProcess) {
    EXPECT_EQ(ProcessInfo::processInfo().processIdentifier(), getpid());
}

}  // namespace
}  // namespace tavrin::foundation
