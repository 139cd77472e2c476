/*
 * Exercises a JSON-backed store of booleans against real files in a fresh temporary directory.
 * Tests prepare the file on disk, read or write through the store, then inspect both the store's
 * answers and the bytes on disk. Failure cases change process-wide or thread-wide state, such as
 * resource limits, the file-system user and environment variables, and have to put it back before
 * other code depends on it. The final test covers where the standard store lives and how it is
 * replaced.
 */
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/foundation/UserDefaults.h"

namespace tavrin::foundation {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavrin-defaults-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so afterwards the string holds the name of the
        // directory it created. The "app" directory below it is left uncreated, because one test
        // checks when the store makes it.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        file = root / "app" / "defaults.json";
    }
    void TearDown() override {
        std::error_code ignored;
        // Removing files needs write permission on their directory, which a test may have taken
        // away. The error is ignored because "app" need not exist.
        fs::permissions(root / "app", fs::perms::owner_all, ignored);
        fs::remove_all(root);
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }
    void write(const std::string& contents) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
    }
    // Everything in the store's directory but the store itself: left-over temporary files.
    std::vector<fs::path> strays() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            if (entry.path() != file) found.push_back(entry.path());
        }
        return found;
    }

    fs::path root;
    fs::path file;
};

TEST_F(UserDefaultsTest, NothingIsCreatedUntilTheFirstWrite) {
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.boolean("app.didOnboard"));
    EXPECT_FALSE(fs::exists(file.parent_path()));

    ASSERT_TRUE(defaults.setBoolean(true, "app.didOnboard"));
    EXPECT_TRUE(defaults.boolean("app.didOnboard"));
    // A second store on the same path has to get the value from disk, not from the first one's
    // memory.
    EXPECT_TRUE(UserDefaults(file).boolean("app.didOnboard")) << "not persisted";
}

TEST_F(UserDefaultsTest, WriteKeepsOtherValuesAndReplacesTheFileWhole) {
    write(R"({"count": 3, "name": "x", "flag": false})");
    const fs::path earlier = root / "earlier.json";
    // A second name for the same file. Rewriting the file in place would change what both names
    // show, while renaming a new file over one name leaves the other with the old contents.
    fs::create_hard_link(file, earlier);

    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.setBoolean(true, "flag"));

    const auto stored = nlohmann::json::parse(read(file));
    EXPECT_EQ(stored, nlohmann::json::parse(R"({"count": 3, "name": "x", "flag": true})"));
    // Renamed into place, never rewritten in place: the old file is untouched.
    EXPECT_EQ(nlohmann::json::parse(read(earlier))["flag"], false);
    EXPECT_TRUE(strays().empty());
}

TEST_F(UserDefaultsTest, ValuesOfAnotherTypeReadAsFalse) {
    write(R"({"number": 1, "text": "true", "list": [true], "null": null, "yes": true})");
    UserDefaults defaults(file);
    for (const char* key : {"number", "text", "list", "null", "absent"}) {
        EXPECT_FALSE(defaults.boolean(key)) << key;
    }
    EXPECT_TRUE(defaults.boolean("yes"));
}

TEST_F(UserDefaultsTest, CorruptFileReadsEmptyAndIsReplacedOnlyByTheNextWrite) {
    // Some of these are valid JSON but no object. The last is a complete object of 14 bytes
    // followed by a stray 0xFF, and its true flag must not be picked up. The explicit length 15
    // includes that byte.
    const std::string corrupt[] = {"not json", "{\"flag\": tr",
                                   "[true]",   "\"flag\"",
                                   "",         std::string("{\"flag\": true}\xff", 15)};
    for (const std::string& contents : corrupt) {
        write(contents);
        UserDefaults defaults(file);

        // Capturing starts after the store is constructed, so the message is expected from the
        // reads. Two reads must log it just once.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(defaults.boolean("flag"));
        EXPECT_FALSE(defaults.boolean("flag"));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(file.string()), std::string::npos) << "not logged: " << contents;
        // Equal first and last positions mean the path occurs once. The check above rules out both
        // being npos.
        EXPECT_EQ(log.find(file.string()), log.rfind(file.string())) << "logged twice";
        EXPECT_EQ(read(file), contents) << "a read changed the file";

        ASSERT_TRUE(defaults.setBoolean(true, "other"));
        EXPECT_EQ(nlohmann::json::parse(read(file)), nlohmann::json::parse(R"({"other": true})"));
    }
}

TEST_F(UserDefaultsTest, UnreadableFileReadsEmpty) {
    // Such a path can be neither read as a file nor replaced by renaming a regular file over it,
    // so the write below fails as well.
    fs::create_directories(file);  // a directory where the file should be
    UserDefaults defaults(file);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(defaults.boolean("flag"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(file.string()), std::string::npos);
    EXPECT_FALSE(defaults.setBoolean(true, "flag"));
    // A value that could not be stored must not be visible in memory either.
    EXPECT_FALSE(defaults.boolean("flag"));
}

// Makes writes in the store's directory fail while it lives, each in its own way.
struct WriteFailure {
    const char* name;
    // The returned function must be called, as the changes reach beyond the directory and do not
    // end by themselves.
    std::function<std::function<void()>(const fs::path& directory)> apply;  // returns the undo
};

const WriteFailure kWriteFailures[] = {
    {"unwritable directory",
     [](const fs::path& directory) -> std::function<void()> {
         // Creating or renaming an entry needs write permission on the directory, which nobody is
         // given here.
         fs::permissions(directory, fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::others_read);
         // Root writes anywhere; a file-system user other than root does not.
         const bool root = geteuid() == 0;
         // On Linux this changes the user for file access on the calling thread, so the write must
         // happen on that same thread.
         if (root) setfsuid(65534);
         return [root] {
             if (root) setfsuid(0);
         };
     }},
    {"full disk",
     [](const fs::path&) -> std::function<void()> {
         rlimit previous{};
         getrlimit(RLIMIT_FSIZE, &previous);
         // Exceeding the size limit raises SIGXFSZ, which kills the process by default. Once
         // ignored, the write fails with an error instead, so this has to come before the limit is
         // lowered.
         auto handler = std::signal(SIGXFSZ, SIG_IGN);
         rlimit small = previous;
         // Lowering just the soft limit lets an unprivileged process raise it again. Eight bytes
         // are too few for the stored object.
         small.rlim_cur = 8;
         setrlimit(RLIMIT_FSIZE, &small);
         return [previous, handler] {
             setrlimit(RLIMIT_FSIZE, &previous);
             std::signal(SIGXFSZ, handler);
         };
     }},
};

TEST_F(UserDefaultsTest, FailedWriteReportsFalseAndKeepsTheOldFile) {
    for (const auto& failure : kWriteFailures) {
        const std::string old = R"({"flag": false, "kept": true})";
        write(old);
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.boolean("kept"));

        bool stored;
        {
            auto undo = failure.apply(file.parent_path());
            stored = defaults.setBoolean(true, "flag");
            // Undone before the checks, because the size limit applies to the whole process,
            // including any log file the test framework writes.
            undo();
        }
        // The undo for the first failure restores the user but not the directory's mode, and the
        // next round needs to write there.
        fs::permissions(file.parent_path(), fs::perms::owner_all);

        EXPECT_FALSE(stored) << failure.name;
        EXPECT_EQ(read(file), old) << failure.name;
        EXPECT_FALSE(defaults.boolean("flag")) << failure.name;
        EXPECT_TRUE(strays().empty()) << failure.name;
    }
}

// Sets an environment variable while it lives.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied, since the pointer from getenv may not survive the setenv below.
        // An unset variable leaves the optional empty, so it is unset again later rather than set
        // to an empty string.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedVariable() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    // Not copied, so the name must outlive this object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserDefaultsStandardTest, FileIsUnderTheUsersConfigurationDirectory) {
    const fs::path suffix = fs::path("app.tavrin.Tavrin") / "defaults.json";
    ScopedVariable home("HOME", "/home/someone");
    // An absolute XDG_CONFIG_HOME is used as it stands. A relative, empty or unset one falls back
    // to .config under HOME.
    const struct {
        const char* xdg;
        fs::path expected;
    } cases[] = {
        {"/xdg/config", "/xdg/config" / suffix},
        {"relative/config", "/home/someone/.config" / suffix},
        {"", "/home/someone/.config" / suffix},
        {nullptr, "/home/someone/.config" / suffix},
    };
    for (const auto& c : cases) {
        ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(UserDefaults::standardFile(), c.expected) << (c.xdg ? c.xdg : "unset");
    }

    // Drops any standard store set earlier, so that the next call to standard() works out its path
    // under the variable set below.
    UserDefaults::setStandard(nullptr);
    {
        ScopedVariable xdg("XDG_CONFIG_HOME", "/xdg/config");
        EXPECT_EQ(UserDefaults::standard().file(), "/xdg/config" / suffix);
    }
    auto replaced = std::make_shared<UserDefaults>("/elsewhere/defaults.json");
    UserDefaults::setStandard(replaced);
    EXPECT_EQ(&UserDefaults::standard(), replaced.get());
    // Keeps the replacement from leaking into later tests in this process.
    UserDefaults::setStandard(nullptr);
}

}  // namespace
}  // namespace tavrin::foundation
