// A start while the running copy quits, for as long as the test holds that quit: the new start
// waits for the quitting copy to end and is then the Tavrin that runs. The same for the copy that
// an update relaunches while its predecessor quits.
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "DesktopFixture.h"

namespace tavrin::desktop {
namespace {

// Whether the process waits on another process's end (holds a pidfd).
bool waitsOnAProcess(pid_t pid) {
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (fs::read_symlink(entry.path(), error) == "anon_inode:[pidfd]") return true;
    }
    return false;
}

class StartDuringQuitTest : public DesktopTest {
  protected:
    // The copy that quits, held in its quit until release().
    void startHeldCopy() {
        ASSERT_NO_FATAL_FAILURE(startApp({"TAVRIN_DEMO_HOLD_QUIT=" + releaseFile().string()}));
        trayIcon();
    }
    void quitHeldCopy() {
        ::kill(app, SIGTERM);
        ASSERT_TRUE(waitFor(
            [&] { return lastHolds([](const json& l) { return l.value("quitting", false); }); },
            10s))
            << "the copy did not begin to quit";
    }
    void release() { std::ofstream{releaseFile()}; }
    bool stillRuns(pid_t pid) { return !waitForExit(pid, 0ms).has_value(); }

    // Once the held copy has ended with every sound restored, the new copy is the running one:
    // its tray icon docks, a further start shows its panel, and it quits restoring everything.
    void expectTheNewCopyRunsOnceTheHeldOneHasEnded() {
        release();
        expectEverythingRestored(app, "the held quit");
        app = next;
        report = nextReport();
        EXPECT_GT(trayIcon().width, 0) << "the new copy does not run";
        const auto further = waitForExit(startOnDisplay({TAVRIN_APP_PATH}, {}, "further.log"), 15s);
        EXPECT_EQ(further, 0) << "a further start was not handed to the new copy";
        EXPECT_TRUE(waitFor(
            [&] { return lastHolds([](const json& l) { return l["panelVisible"].get<bool>(); }); },
            10s))
            << "the new copy did not show its panel";
        ::kill(app, SIGTERM);
        expectEverythingRestored(app, "the new copy's SIGTERM");
    }

    fs::path releaseFile() const { return directory / "release-quit"; }
    fs::path nextReport() const { return directory / "next-report.jsonl"; }
    // The start made while the first copy quits.
    void startNext(const std::vector<std::string>& extraEnv = {}) {
        auto env = extraEnv;
        env.push_back("TAVRIN_DEMO_REPORT=" + nextReport().string());
        next = startOnDisplay({TAVRIN_APP_PATH}, env, "next.log");
        ASSERT_GT(next, 0);
    }

    pid_t next = -1;
};

TEST_F(StartDuringQuitTest, ANewStartWaitsAndThenRuns) {
    ASSERT_NO_FATAL_FAILURE(startHeldCopy());
    ASSERT_NO_FATAL_FAILURE(quitHeldCopy());
    ASSERT_NO_FATAL_FAILURE(startNext());
    ASSERT_TRUE(waitFor(
        [&] { return lastHolds([](const json& l) { return l.value("heldStarts", 0) == 1; }); },
        15s))
        << "the quitting copy did not hold the new start back";
    EXPECT_FALSE(last()["panelVisible"].get<bool>()) << "the quitting copy took the start over";
    EXPECT_TRUE(stillRuns(next)) << "the new start ended instead of waiting";
    EXPECT_FALSE(fs::exists(nextReport())) << "the new start ran beside the quitting copy";
    expectTheNewCopyRunsOnceTheHeldOneHasEnded();
}

TEST_F(StartDuringQuitTest, ARelaunchWaitsForThePredecessor) {
    ASSERT_NO_FATAL_FAILURE(startHeldCopy());
    ASSERT_NO_FATAL_FAILURE(startNext({"FRESHET_RELAUNCHED_FROM=" + std::to_string(app)}));
    ASSERT_TRUE(waitFor([&] { return waitsOnAProcess(next); }, 15s))
        << "the relaunched copy does not wait for its predecessor";
    ASSERT_NO_FATAL_FAILURE(quitHeldCopy());
    // The predecessor is held in its quit: the relaunched copy neither asked it nor went on.
    EXPECT_TRUE(waitsOnAProcess(next));
    EXPECT_FALSE(last().contains("heldStarts"));
    EXPECT_FALSE(fs::exists(nextReport()));
    expectTheNewCopyRunsOnceTheHeldOneHasEnded();
}

}  // namespace
}  // namespace tavrin::desktop
