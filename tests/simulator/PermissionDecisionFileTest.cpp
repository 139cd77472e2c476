// The simulated system's remembered decision on audio access.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "simulator/PermissionDecisionFile.h"

namespace tavrin::simulator {
namespace {

namespace fs = std::filesystem;

// Checks how a yes or no decision is stored on disk, read back, replaced and forgotten, and how
// damaged or unreadable storage reads as no decision. Each test gets its own temporary directory,
// and the decision's path lies one level below it in a directory that does not exist at first.
// Tests plant or inspect raw bytes through the fixture's helpers and compare them with what the
// tested class reports.
class PermissionDecisionFileTest : public testing::Test {
  protected:
    PermissionDecisionFileTest() {
        std::string pattern = (fs::temp_directory_path() / "tavrin-decision-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs a writable buffer, and the pattern is
        // the real path only after this call.
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        file = root / "app.tavrin.Tavrin" / "simulated-permission.json";
    }
    ~PermissionDecisionFileTest() override { fs::remove_all(root); }

    void write(const std::string& contents) {
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // a test reads them.
        std::ofstream(file, std::ios::binary) << contents;
    }
    std::string read() const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }

    fs::path root;
    fs::path file;
};

TEST_F(PermissionDecisionFileTest, ADecisionLastsUntilItIsForgotten) {
    // Every step uses a new object, so an answer can only come from the disk. An empty optional
    // equals neither true nor false, which keeps "not decided" apart from a refusal.
    EXPECT_EQ(PermissionDecisionFile(file).decision(), std::nullopt);
    ASSERT_TRUE(PermissionDecisionFile(file).remember(true));
    EXPECT_EQ(PermissionDecisionFile(file).decision(), true);  // as the next launch reads it
    ASSERT_TRUE(PermissionDecisionFile(file).remember(false));
    EXPECT_EQ(PermissionDecisionFile(file).decision(), false);
    ASSERT_TRUE(PermissionDecisionFile(file).forget());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(PermissionDecisionFile(file).decision(), std::nullopt);
    EXPECT_TRUE(PermissionDecisionFile(file).forget()) << "nothing to forget is no failure";
    // Written whole beside the file: no temporary is left.
    ASSERT_TRUE(PermissionDecisionFile(file).remember(true));
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(PermissionDecisionFileTest, ACorruptFileReadsAsNotDecidedUntilTheNextDecisionReplacesIt) {
    // The explicit length 28 in the last entry counts 27 characters of valid JSON plus the stray
    // 0xff byte.
    const std::string corrupt[] = {"",
                                   "not json",
                                   "{\"audioCapture\": \"allo",
                                   "[\"allowed\"]",
                                   "{\"audioCapture\": true}",
                                   "{\"audioCapture\": \"maybe\"}",
                                   std::string("{\"audioCapture\": \"allowed\"}\xff", 28)};
    for (const std::string& contents : corrupt) {
        SCOPED_TRACE(contents);
        write(contents);
        const PermissionDecisionFile decisions(file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(decisions.decision(), std::nullopt);
        // Fetching the text also ends the capture, which must happen before the next pass starts
        // another.
        EXPECT_NE(testing::internal::GetCapturedStderr().find(file.string()), std::string::npos);
        EXPECT_EQ(read(), contents) << "a read changed the file";
        ASSERT_TRUE(decisions.remember(true));
        EXPECT_EQ(decisions.decision(), true);
    }
}

TEST_F(PermissionDecisionFileTest, AnUnreadableFileReadsAsNotDecided) {
    fs::create_directories(file);  // a directory where the file should be
    const PermissionDecisionFile decisions(file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(decisions.decision(), std::nullopt);
    // The text is dropped; the call is here to end the capture.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(decisions.remember(true));
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(PermissionDecisionFileTest, TheFileLivesBesideTheUserDefaults) {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv.
    const std::string kept = previous ? previous : "";
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", root.c_str(), 1), 0);
    // A non-fatal check, so the variable is restored below even when it fails.
    EXPECT_EQ(PermissionDecisionFile::standardFile(), file);
    if (previous) {
        ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace tavrin::simulator
