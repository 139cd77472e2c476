/*
 * Exercises the on-disk half of an update against a throwaway installation. stageArchive unpacks
 * an archive beside the installation, swapAndRelaunch puts the result in its place and starts the
 * probe program, and recoverInterruptedUpdate clears up after an update that died. Results are
 * judged by path snapshots, by the names left beside the installation and by the report that the
 * relaunched probe writes. The parameterised suite kills a forked child at a chosen step to see
 * what that moment leaves on disk. The last test covers waitForPredecessor, which finds the pid of
 * the relaunching process in the environment.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>

#include "TemporaryInstallation.h"
#include "platform/foundation/Bundle.h"
#include "platform/updater/UpdaterError.h"

namespace tavrin::updater {
namespace {

namespace fs = std::filesystem;

// The build number is what staging compares with the build it was told to expect; the display
// version is what the probe reports when it runs.
nlohmann::json infoOf(const std::string& build, const std::string& version) {
    return {{"CFBundleVersion", build}, {"CFBundleShortVersionString", version}};
}

class InstallationTest : public ::testing::Test {
  protected:
    TemporaryInstallation prefix{infoOf("42", "0.1.0")};
};

TEST_F(InstallationTest, StagesACompleteArchiveBesideTheInstallation) {
    // No entry creates a directory, and one path starts with "./", so staging has to make the
    // parents and normalise the names itself. "top" resolves through "libraries" to lib/.., which
    // is the root of the tree and so still inside it.
    const std::vector<TarEntry> entries = {
        TarEntry::file("bin/tavrin-probe", "#!/bin/sh\n", 0755),
        TarEntry::file("./bin/Info.json", infoOf("43", "0.2.0").dump()),
        TarEntry::file("lib/libx.so.1", "x"),
        TarEntry::link("lib/libx.so", "libx.so.1"),
        // Links through links that end inside the tree.
        TarEntry::link("libraries", "lib"),
        TarEntry::link("top", "libraries/.."),
    };
    const auto staged = stageArchive(prefix.installation(), makeTarGz(entries), 43);
    // The message is only evaluated when the assertion fails, so taking the error out of the
    // variant cannot throw on success.
    ASSERT_TRUE(std::holds_alternative<fs::path>(staged))
        << std::get<foundation::Error>(staged).localizedDescription();
    const auto& directory = std::get<fs::path>(staged);
    // A sibling of the installation normally shares its file system, which a rename into place
    // needs.
    EXPECT_EQ(directory.parent_path(), prefix.directory());
    EXPECT_TRUE(fs::is_symlink(directory / "lib/libx.so"));
    // read_symlink returns the stored text, so this shows that the target stayed relative and
    // survives moving the tree.
    EXPECT_EQ(fs::read_symlink(directory / "lib/libx.so"), "libx.so.1");
    EXPECT_EQ(
        foundation::Bundle::withInfoFile(directory / "bin/Info.json").string("CFBundleVersion"),
        "43");
}

TEST_F(InstallationTest, RefusesHostileOrIncompleteArchivesAndWritesNothingOutsideStaging) {
    const auto outside = prefix.directory() / "outside";
    // The random directory name makes this name unique, so a file already in /etc cannot be
    // mistaken for an escaped one.
    const std::string etcFile = "tavrin-update-test-" + prefix.directory().filename().string();
    // This executable and the dictionary below make an archive complete. The cases that add an
    // entry to them can therefore only be refused for that entry.
    const auto executable = TarEntry::file("bin/tavrin-probe", "#!/bin/sh\n", 0755);
    const auto info = TarEntry::file("bin/Info.json", infoOf("43", "0.2.0").dump());
    std::vector<TarEntry> manyFiles = {executable, info};
    // The files are empty, so the limit on entries is reached and not the one on expanded size.
    for (int i = 0; i < 10000; ++i)
        manyFiles.push_back(TarEntry::file("many/" + std::to_string(i), ""));

    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        std::string reason;
    };
    // In the two "climbs out" cases d/b points to the root of the tree, so d/b/.. is one level
    // above it, although the text alone looks like d. With c listed first, d/b does not exist yet
    // when c is read, so checking each link once on arrival would miss it. The sparse entry
    // declares one byte more than 1 GiB but carries only a few bytes of data.
    const std::vector<Case> cases = {
        {"parent entry",
         {executable, info, TarEntry::file("../x", "escaped")},
         "\"../x\" leaves the tree"},
        {"inner parent",
         {executable, info, TarEntry::file("bin/../../x", "escaped")},
         "leaves the tree"},
        {"absolute entry",
         {executable, info, TarEntry::file(outside.string(), "escaped")},
         "leaves the tree"},
        {"link to /etc, then a file through it",
         {executable, info, TarEntry::link("etc", "/etc"),
          TarEntry::file("etc/" + etcFile, "escaped")},
         "symbolic link \"etc\" leaves the tree"},
        {"relative link out, then a file through it",
         {executable, info, TarEntry::link("up", "../.."), TarEntry::file("up/x", "escaped")},
         "symbolic link \"up\" leaves the tree"},
        {"link through a link that climbs out",
         {executable, info, TarEntry::link("d/b", ".."), TarEntry::link("c", "d/b/..")},
         "symbolic link \"c\" leaves the tree"},
        {"link that a later link makes climb out",
         {executable, info, TarEntry::link("c", "d/b/.."), TarEntry::link("d/b", "..")},
         "symbolic link \"c\" leaves the tree"},
        {"links in a loop",
         {executable, info, TarEntry::link("a", "b"), TarEntry::link("b", "a")},
         "goes through too many links"},
        {"hard link out through a link",
         {executable, info, TarEntry::link("d/b", ".."), TarEntry::hardLink("x", "d/b/../x")},
         "\"x\" is a hard link"},
        {"file through an inner link",
         {executable, info, TarEntry::link("lib", "bin"), TarEntry::file("lib/x", "escaped")},
         "\"lib/x\" goes through a symbolic link"},
        {"device node", {executable, info, TarEntry::node("dev/null", AE_IFCHR)}, "not a file"},
        {"fifo", {executable, info, TarEntry::node("pipe", AE_IFIFO)}, "not a file"},
        {"10,000 empty files", manyFiles, "more than 2000 entries"},
        {"expands beyond 1 GiB",
         {executable, info, TarEntry::sparse("big", (std::int64_t{1} << 30) + 1)},
         "expands to more than 1024 MiB"},
        {"no executable", {info}, "no executable bin/tavrin-probe"},
        {"executable without execute permission",
         {TarEntry::file("bin/tavrin-probe", "x"), info},
         "no executable"},
        {"other version",
         {executable, TarEntry::file("bin/Info.json", infoOf("44", "0.3.0").dump())},
         "not that of build 43"},
        {"no dictionary", {executable}, "not that of build 43"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so that a leftover is reported for the case that made it and
        // not again for the later ones.
        const auto before = prefix.snapshot();
        const auto staged = stageArchive(prefix.installation(), makeTarGz(c.entries), 43);
        ASSERT_TRUE(std::holds_alternative<foundation::Error>(staged));
        const auto& error = std::get<foundation::Error>(staged);
        // The cases share one code, so only the text below tells which check refused the archive.
        EXPECT_EQ(error.code(), static_cast<int>(ErrorCode::archiveRefused));
        EXPECT_NE(error.localizedDescription().find(c.reason), std::string::npos)
            << error.localizedDescription();
        // Equality also means that the staging directory itself is gone after a refusal.
        EXPECT_EQ(prefix.snapshot(), before);
        // The snapshot does not reach this far: "../.." seen from the staging directory is the
        // parent of prefix.directory(), where up/x would land.
        EXPECT_FALSE(fs::exists(prefix.directory().parent_path() / "x"));
        EXPECT_FALSE(fs::exists("/etc/" + etcFile));
    }
}

TEST_F(InstallationTest, DataThatIsNotAnArchiveIsRefused) {
    // Too short for one 512-byte tar block and without the gzip signature, so no format fits; it
    // must end in the same error code as a hostile archive.
    const std::vector<std::uint8_t> garbage(100, 0x42);
    const auto staged = stageArchive(prefix.installation(), garbage, 43);
    ASSERT_TRUE(std::holds_alternative<foundation::Error>(staged));
    EXPECT_EQ(std::get<foundation::Error>(staged).code(),
              static_cast<int>(ErrorCode::archiveRefused));
}

TEST_F(InstallationTest, SwapStartsTheNewVersionAndRemovesTheBackup) {
    // Set explicitly so that the umask has no say; the new root must end up with the mode of the
    // old one.
    fs::permissions(prefix.installation().root, fs::perms::owner_all | fs::perms::group_read |
                                                    fs::perms::group_exec | fs::perms::others_read |
                                                    fs::perms::others_exec);
    const auto permissions = fs::status(prefix.installation().root).permissions();
    const auto staged = stageArchive(prefix.installation(),
                                     TemporaryInstallation::archiveWith(infoOf("43", "0.2.0")), 43);
    ASSERT_TRUE(std::holds_alternative<fs::path>(staged));
    // nullopt means success. The probe runs as a separate process, so this one goes on and can
    // look at the result.
    EXPECT_EQ(swapAndRelaunch(prefix.installation(), std::get<fs::path>(staged)), std::nullopt);

    // This has to come before the directory is listed: it waits until the probe has ended, and by
    // then the report is written.
    const auto launched = prefix.waitForLaunchReport();
    EXPECT_EQ(launched.version, "0.2.0");
    EXPECT_EQ(launched.predecessor, std::to_string(getpid()));
    EXPECT_EQ(fs::status(prefix.installation().root).permissions(), permissions);
    // Only the new installation and the probe's report are left.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(prefix.directory())) {
        names.insert(entry.path().filename());
    }
    EXPECT_EQ(names, (std::set<std::string>{"Tavrin", "launched"}));
}

TEST_F(InstallationTest, DirectoryHoldingMoreThanTheApplicationIsNotReplaced) {
    // "share" is not part of the application, and replacing the whole root would delete it.
    fs::create_directories(prefix.installation().root / "share/other");
    const auto staged = stageArchive(prefix.installation(),
                                     TemporaryInstallation::archiveWith(infoOf("43", "0.2.0")), 43);
    ASSERT_TRUE(std::holds_alternative<fs::path>(staged));
    // Taken after staging and then stripped of the staged tree, because the refusal is expected to
    // remove that tree and touch nothing else.
    auto before = prefix.snapshot();
    std::erase_if(before, [&](const std::string& path) {
        return path.starts_with(std::get<fs::path>(staged).string());
    });
    const auto error = swapAndRelaunch(prefix.installation(), std::get<fs::path>(staged));
    ASSERT_TRUE(error);
    // The message names the topmost foreign entry, "share", and not "share/other".
    EXPECT_NE(error->localizedDescription().find("also holds \"share\""), std::string::npos);
    EXPECT_EQ(prefix.snapshot(), before);
}

TEST_F(InstallationTest, FailedStartPutsTheOldInstallationBack) {
    // Staged by hand: an "executable" the system cannot run.
    const auto staged = prefix.directory() / "staged";
    fs::create_directories(staged / "bin");
    std::ofstream(staged / "bin/tavrin-probe") << "not a program";
    // With execute permission set, the failure comes from the attempt to run the file and not from
    // a missing mode bit.
    fs::permissions(staged / "bin/tavrin-probe", fs::perms::owner_all);
    const auto before = prefix.snapshot();

    const auto error = swapAndRelaunch(prefix.installation(), staged);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), static_cast<int>(ErrorCode::installationFailed));
    auto expected = before;
    // Snapshot lines start with the full path, so the prefix match drops the staged directory and
    // what is in it. What remains is the old installation with its old content, which has to be
    // back.
    std::erase_if(expected,
                  [&](const std::string& path) { return path.starts_with(staged.string()); });
    EXPECT_EQ(prefix.snapshot(), expected);
}

// An update killed at each of its steps, in a child process that stops there and says so.
struct InterruptedStep {
    // Becomes part of the test's name, where GoogleTest allows only letters, digits and
    // underscores.
    const char* name;
    InstallStep step;
    // Makes the swap use two renames, which leaves a moment with no installation in place.
    bool withoutExchange;
    const char* versionAfter;  // what runs once the next start has recovered
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const InterruptedStep& step, std::ostream* out) {
    *out << step.name;
}

// Two processes share the files of one installation: the child runs the real update and stops at
// the step, while the test process inspects the disk and then kills it. Whoever gets a pid from
// updateUntilTheStep has to kill and reap that child.
class InterruptedUpdateTest : public testing::TestWithParam<InterruptedStep> {
  protected:
    // The relaunched program outlives the killed child; it becomes this process's to reap.
    InterruptedUpdateTest() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

    // Starts the update to 0.2.0 in a child process that stops at the step; its pid once it has
    // got there, else -1.
    pid_t updateUntilTheStep() {
        const auto& c = GetParam();
        const auto archive = TemporaryInstallation::archiveWith(infoOf("43", "0.2.0"));
        int report[2];
        // O_CLOEXEC keeps the pipe out of the relaunched probe, which would otherwise hold the
        // write end open.
        if (::pipe2(report, O_CLOEXEC) != 0) return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            const InstallHooks hooks{[&](InstallStep reached) {
                                         // The hook is called for other steps too, and the update
                                         // runs on through those.
                                         if (reached != c.step) return;
                                         const char byte = 1;
                                         [[maybe_unused]] auto written =
                                             ::write(report[1], &byte, 1);
                                         // pause returns after a handled signal, hence the loop;
                                         // the child stays here until it is killed.
                                         for (;;) ::pause();
                                     },
                                     c.withoutExchange};
            const auto staged = stageArchive(prefix.installation(), archive, 43, {}, hooks);
            // If staging fails, the child exits without a report and the parent's read sees the
            // end of the pipe. _exit keeps the child from returning into the test and destroying
            // the fixture, which would delete the shared directory.
            if (const auto* directory = std::get_if<fs::path>(&staged)) {
                swapAndRelaunch(prefix.installation(), *directory, hooks);
            }
            ::_exit(0);
        }
        ::close(report[1]);
        pollfd readable{report[0], POLLIN, 0};
        char byte = 0;
        // poll also returns 1 when the write end is closed, so only a byte actually read proves
        // that the step was reached.
        const bool there = ::poll(&readable, 1, 30000) == 1 && ::read(report[0], &byte, 1) == 1;
        ::close(report[0]);
        if (!there) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return -1;
        }
        return child;
    }

    // What is there, but for the probe's own report, which a relaunched probe may be writing.
    std::set<std::string> state() const {
        auto result = prefix.snapshot();
        std::erase_if(result, [&](const std::string& path) {
            return path.starts_with((prefix.directory() / "launched").string());
        });
        return result;
    }

    // Version 0.1.0 is what the cases expect to run when the update had not taken effect.
    TemporaryInstallation prefix{infoOf("42", "0.1.0")};
};

TEST_P(InterruptedUpdateTest, LeavesAnInstallationThatRunsAndTheNextStartClearsAway) {
    const auto& c = GetParam();
    const pid_t child = updateUntilTheStep();
    ASSERT_GT(child, 0) << "the update never reached the step";

    // A start meanwhile leaves the running update's directories alone.
    const auto during = state();
    // The child is paused but alive, so its directories are still in use. This is the same call
    // that has to remove them once it is dead.
    recoverInterruptedUpdate(prefix.installation());
    EXPECT_EQ(state(), during);

    ::kill(child, SIGKILL);
    // Reaping the child here also keeps waitForLaunchReport, which waits for any child, from
    // picking it up instead of the probe.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // Only at this step has a probe been started. It must have ended before runInstalled deletes
    // the report and starts another one.
    if (c.step == InstallStep::relaunched) {
        EXPECT_EQ(prefix.waitForLaunchReport().version, "0.2.0");
    }
    // Between the two renames the old root has been moved aside and the new one is not in place
    // yet.
    if (c.withoutExchange && c.step == InstallStep::swapping) {
        EXPECT_FALSE(fs::exists(prefix.installation().root)) << "the gap that recovery closes";
    } else {
        EXPECT_EQ(prefix.runInstalled(), c.versionAfter) << "before the next start";
    }

    recoverInterruptedUpdate(prefix.installation());
    EXPECT_EQ(prefix.runInstalled(), c.versionAfter);
    EXPECT_EQ(prefix.namesBeside(), std::set<std::string>{});

    // A complete update to the next build shows that nothing left by the killed one stands in its
    // way.
    const auto staged = stageArchive(prefix.installation(),
                                     TemporaryInstallation::archiveWith(infoOf("44", "0.3.0")), 44);
    ASSERT_TRUE(std::holds_alternative<fs::path>(staged));
    EXPECT_EQ(swapAndRelaunch(prefix.installation(), std::get<fs::path>(staged)), std::nullopt);
    EXPECT_EQ(prefix.waitForLaunchReport().version, "0.3.0");
    EXPECT_EQ(prefix.namesBeside(), std::set<std::string>{});
}

// Until the swap is done the old version runs, and from then on the new one. The swapping step is
// only tried with two renames, where recovery has to put 0.1.0 back.
INSTANTIATE_TEST_SUITE_P(
    EachStep, InterruptedUpdateTest,
    testing::Values(
        InterruptedStep{"Extracting", InstallStep::extracting, false, "0.1.0"},
        InterruptedStep{"Exchanged", InstallStep::swapped, false, "0.2.0"},
        InterruptedStep{"ExchangedAndRelaunched", InstallStep::relaunched, false, "0.2.0"},
        InterruptedStep{"BetweenTheTwoRenames", InstallStep::swapping, true, "0.1.0"},
        InterruptedStep{"Renamed", InstallStep::swapped, true, "0.2.0"},
        InterruptedStep{"RenamedAndRelaunched", InstallStep::relaunched, true, "0.2.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallationTest, AnInstallationIsInPlaceAtEveryStepOfAnExchange) {
    std::vector<InstallStep> steps;
    bool installed = true;
    const InstallHooks hooks{[&](InstallStep step) {
        // Repeated reports of one step are folded together, since extracting may be reported many
        // times.
        if (steps.empty() || steps.back() != step) steps.push_back(step);
        // Once false this stays false, so a gap at any reported step is still seen at the end.
        installed =
            installed && fs::is_regular_file(prefix.installation().root / "bin/tavrin-probe");
    }};
    const auto staged =
        stageArchive(prefix.installation(),
                     TemporaryInstallation::archiveWith(infoOf("43", "0.2.0")), 43, {}, hooks);
    ASSERT_TRUE(std::holds_alternative<fs::path>(staged));
    EXPECT_EQ(swapAndRelaunch(prefix.installation(), std::get<fs::path>(staged), hooks),
              std::nullopt);
    EXPECT_EQ(prefix.waitForLaunchReport().version, "0.2.0");
    EXPECT_TRUE(installed);
    // No swapping step appears, because an exchange has no moment between two renames to report.
    EXPECT_EQ(steps, (std::vector{InstallStep::extracting, InstallStep::swapped,
                                  InstallStep::relaunched}));
}

TEST_F(InstallationTest, NextStartRemovesWhatEarlierVersionsLeftAndNothingElse) {
    // Creates the directory and returns its name, so that the set below is built from the same
    // calls that make the directories.
    const auto beside = [&](const std::string& name) {
        fs::create_directories(prefix.directory() / name / "bin");
        return name;
    };
    beside(".Tavrin.update-Ab12Cd");
    beside(".Tavrin.backup-Xy34Zw");
    // The number is above the highest pid that Linux hands out, so it cannot belong to a running
    // update.
    beside(".Tavrin.update-999999999-Ab12Cd");  // no such process
    // Near misses, which must stay: another suffix, no leading dot, and the name of another
    // application.
    const std::set<std::string> others = {beside(".Tavrin.settings"), beside("Tavrin-notes"),
                                          beside(".Other.update-Ab12Cd")};
    recoverInterruptedUpdate(prefix.installation());
    EXPECT_EQ(prefix.namesBeside(), others);
    EXPECT_EQ(prefix.runInstalled(), "0.1.0");
}

TEST(WaitForPredecessorTest, WaitsForTheProcessThatRelaunchedThisOneHoweverLong) {
    unsetenv(RelaunchedFromKey);
    waitForPredecessor();  // not relaunched: returns at once

    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    // Once reaped, the pid belongs to no process, and waiting for it has to return at once.
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    setenv(RelaunchedFromKey, std::to_string(ended).c_str(), 1);
    waitForPredecessor();
    // A value that is not a number must not block the start either.
    setenv(RelaunchedFromKey, "not a pid", 1);
    waitForPredecessor();

    // A predecessor that quits when the test lets it.
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t quitting = fork();
    if (quitting == 0) {
        // Without this the child would hold the write end itself, and its read would never see the
        // end of the pipe.
        close(hold[1]);
        char byte;
        [[maybe_unused]] auto ignored = read(hold[0], &byte, 1);
        _exit(0);
    }
    close(hold[0]);
    setenv(RelaunchedFromKey, std::to_string(quitting).c_str(), 1);
    auto waited = std::async(std::launch::async, [] { waitForPredecessor(); });
    // A zero timeout only polls: the wait must not be over while the child is still blocked in
    // read.
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Closing the last write end lets the child's read return 0, and the child exits.
    close(hold[1]);
    // The child is not reaped until the next line, so a process that has exited but is still a
    // zombie must count as gone.
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waitpid(quitting, nullptr, 0), quitting);
    // The environment belongs to the whole process, and later tests would inherit the value.
    unsetenv(RelaunchedFromKey);
}

}  // namespace
}  // namespace tavrin::updater
