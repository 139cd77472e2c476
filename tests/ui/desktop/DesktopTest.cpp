// The application binary on a real X server with a system tray (Xvfb, trayer), driven with
// xdotool: the tray icon, the panel below it, the rows after the grant, a slider drag heard at the
// simulated device, and every way of ending with all audio restored. The application reports the
// simulated machine's state and its controls' places through TAVRIN_DEMO_REPORT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Drives the program from outside and judges it by what it reports: input goes in as xdotool
// pointer and key events, and results come back as JSON lines in a file that the helpers reread.
// SetUp needs the X server before the tray, and the test body then starts the application. Steps
// finish at their own pace, so tests poll the newest report line before they click at a place
// taken from it. Each test ends the application by its quit button or a signal, then checks the
// exit status and the last report line. The pid fields are shared with TearDown, where -1 means
// nothing to stop.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Polls `condition` until it holds or `timeout` passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // The steady clock keeps the deadline right if the system time is changed meanwhile. A
    // condition that is itself slow can run past the deadline, since it is never interrupted.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the deadline: a condition that came true during the final 50 ms sleep
    // still counts, and a timeout of zero still checks once.
    return condition();
}

// Builds a filtered environment and hands it to posix_spawnp, which looks the program up in PATH.
// The caller owns the child and must reap it, through waitForExit or stop.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const fs::path& log, std::optional<int> keepFd = std::nullopt) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        // Without this the child could inherit the developer's own display, Qt platform or XDG
        // directories and leave the test's private desktop. Callers pass back the ones they need
        // in extraEnv.
        if (name == "DISPLAY" || name == "QT_QPA_PLATFORM" || name.starts_with("XDG_")) continue;
        envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    // Both arrays hold pointers into argv and envStrings, so neither may change from here until
    // the spawn. Each ends with a null pointer, as exec requires.
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added: standard output must be the log
    // before standard error is duplicated from it. Sharing one open file in append mode keeps the
    // two streams from overwriting each other.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Duplicating a descriptor onto itself keeps its number and asks for it to stay open across
    // the exec, which a program told that number on its command line depends on.
    if (keepFd) posix_spawn_file_actions_adddup2(&actions, *keepFd, *keepFd);
    pid_t pid = -1;
    // posix_spawnp returns the error number directly, and pid is meaningful only when that is 0.
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// The exit status once the process has ended within `timeout`; absent when it still runs.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    std::optional<int> status;
    // waitpid with WNOHANG gives 0 while the child runs, so polling goes on. Success also reaps
    // the child: its pid must not be waited for or signalled afterwards.
    waitFor(
        [&] {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
            // A death by signal is mapped as shells do it: SIGTERM, 15, gives 143, which cannot be
            // mistaken for a normal exit with 0.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return true;
        },
        timeout);
    return status;
}

// Kills without giving the process a chance to clean up, then waits so that no zombie is left.
// Clearing the pid makes a second call harmless.
void stop(pid_t& pid) {
    // kill treats 0 as the caller's process group and -1 as every process it may signal, so an
    // unset pid must never reach it.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// A place in screen pixels. bottom() is the first row below the rectangle: y 0 and height 28 give
// 28. The centres round down for odd sizes.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int centerX() const { return x + width / 2; }
    int centerY() const { return y + height / 2; }
    int bottom() const { return y + height; }
};

// Missing fields become 0, but the value must be a JSON object, since json::value throws on other
// types.
Rect rectOf(const json& value) {
    return {value.value("x", 0), value.value("y", 0), value.value("width", 0),
            value.value("height", 0)};
}

// Gives each test its own display, directory and processes. Test bodies start the application
// themselves, so they can set the moment.
class DesktopTest : public testing::Test {
  protected:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 800;

    void SetUp() override {
        // The process id and test name keep tests that run in parallel apart. A directory left by
        // an earlier failure under the same name is removed first.
        directory = fs::temp_directory_path() /
                    ("tavrin-desktop-" + std::to_string(::getpid()) + "-" +
                     testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        fs::create_directories(directory / "runtime");
        // A runtime directory is expected to be accessible to its owner alone.
        fs::permissions(directory / "runtime", fs::perms::owner_all);
        report = directory / "report.jsonl";

        // Xvfb picks a free display and writes its number to the pipe.
        int displayPipe[2];
        ASSERT_EQ(::pipe(displayPipe), 0);
        // Xvfb gets the pipe's write end by number, so the same descriptor is also passed as
        // keepFd.
        xvfb = spawn({"Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-screen", "0",
                      std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                      "-nolisten", "tcp"},
                     {}, directory / "xvfb.log", displayPipe[1]);
        ::close(displayPipe[1]);
        ASSERT_GT(xvfb, 0) << "Xvfb is missing (scripts/setup.sh installs it)";
        // The parent's write end is closed by now. If Xvfb dies early, the pipe hangs up, poll
        // returns at once and the read gets 0 bytes, so the set-up fails without waiting the 10
        // seconds.
        pollfd readable{displayPipe[0], POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "Xvfb did not start";
        // The zeroed last byte, left out of the read, terminates the text. stoi stops at a line
        // end, so "99" and a newline become the display ":99".
        char number[16] = {};
        ASSERT_GT(::read(displayPipe[0], number, sizeof number - 1), 0);
        ::close(displayPipe[0]);
        display = ":" + std::to_string(std::stoi(number));

        if (!withTray) return;
        // The tray is a strip 28 pixels high at the top right, which leaves room below the icon
        // for the panel.
        tray = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                      "--width", "200", "--height", "28"},
                     {"DISPLAY=" + display}, directory / "trayer.log");
        ASSERT_GT(tray, 0) << "trayer is missing (scripts/setup.sh installs it)";
        // xdotool search fails while nothing matches. Waiting here means the tray has its window
        // before an application looks for it.
        ASSERT_TRUE(waitFor([&] { return run("xdotool search --class trayer") == 0; }, 10s));
    }

    // Clients go before the X server they are connected to. googletest also calls this after a
    // fatal failure in SetUp, when some pids are still -1 and are skipped. A failed test keeps its
    // directory with the logs and the report.
    void TearDown() override {
        stop(app);
        stop(tray);
        stop(xvfb);
        if (!HasFailure()) fs::remove_all(directory);
    }

    // Returns as soon as the process is started, so callers must wait for a report before they act
    // on it.
    void startApp() {
        app = spawn({TAVRIN_APP_PATH},
                    {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                     "XDG_RUNTIME_DIR=" + (directory / "runtime").string(),
                     "XDG_CONFIG_HOME=" + (directory / "config").string(),
                     "TAVRIN_DEMO_REPORT=" + report.string()},
                    directory / "app.log");
        ASSERT_GT(app, 0);
    }

    // The result is system()'s raw wait status, so compare it only with 0. The display setting is
    // a prefix to the command, so pass one simple command: anything after a semicolon or && would
    // run without it.
    int run(const std::string& command) {
        return std::system(("DISPLAY=" + display + " " + command + " >/dev/null 2>&1").c_str());
    }
    void click(int x, int y) {
        ASSERT_EQ(
            run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"),
            0);
    }

    // The report's last complete line.
    json last() const {
        // Rereads the file on each call, and a missing file simply yields no lines. Text that does
        // not parse, such as nothing at all or a half-written line, gives a discarded value
        // instead of an exception.
        std::ifstream in(report);
        std::string line, previous;
        while (std::getline(in, line)) {
            if (!line.empty()) previous = line;
        }
        return json::parse(previous, nullptr, false);
    }
    // Tests one snapshot, and an unusable line counts as false, so polling carries on. The
    // condition may index only keys the report has: a const json does not create missing ones.
    bool lastHolds(const std::function<bool(const json&)>& condition) const {
        const json line = last();
        return line.is_object() && condition(line);
    }
    // Names repeat, with one volumeSlider for each row, so this returns every match in report
    // order, or nothing. The line must be a parsed report.
    std::vector<json> controls(const json& line, const std::string& name) const {
        std::vector<json> found;
        for (const auto& control : line["controls"]) {
            if (control["name"] == name) found.push_back(control);
        }
        return found;
    }
    float speakersRMS(const json& line) const {
        return line["devices"]["demo.speakers"]["rms"].get<float>();
    }

    // Waits for a width above 0, which shows that the icon has docked. It uses EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    Rect trayIcon() {
        EXPECT_TRUE(waitFor(
            [&] { return lastHolds([](const json& l) { return l["tray"]["width"] > 0; }); }, 15s))
            << "the tray icon never docked";
        return rectOf(last()["tray"]);
    }

    // A click on the icon toggles the panel, so call this only while it is hidden; otherwise the
    // click would close it.
    void openPanel() {
        const Rect icon = trayIcon();
        click(icon.centerX(), icon.centerY());
        ASSERT_TRUE(waitFor(
            [&] { return lastHolds([](const json& l) { return l["panelVisible"]; }); }, 10s))
            << "a click on the tray icon did not show the panel";
    }

    // Presses the grant button and allows the simulated system's prompt.
    void grantFromThePanel() {
        ASSERT_NO_FATAL_FAILURE(openPanel());
        ASSERT_TRUE(waitFor([&] { return !controls(last(), "grantButton").empty(); }, 10s));
        const Rect grant = rectOf(controls(last(), "grantButton").front()["rect"]);
        click(grant.centerX(), grant.centerY());
        ASSERT_TRUE(waitFor(
            [&] { return run("xdotool search --onlyvisible --name 'Audio Recording'") == 0; }, 10s))
            << "the permission prompt did not come";
        // Allow is the prompt's default button. The key goes to the focused window through XTEST:
        // sent to the prompt itself, its release would meet a window already gone.
        ASSERT_EQ(run("xdotool search --onlyvisible --name 'Audio Recording' windowfocus"), 0);
        ASSERT_EQ(run("xdotool key Return"), 0);
        // Success means only that the prompt has closed. Capture follows later, so callers that
        // need it wait for the taps themselves.
        ASSERT_TRUE(waitFor(
            [&] { return run("xdotool search --onlyvisible --name 'Audio Recording'") != 0; }, 10s))
            << "the prompt is still there";
    }

    // Call it after asking the application to end. If it does not end in time, the pid is kept so
    // that TearDown still kills it.
    void expectEverythingRestored(pid_t& process, const char* how) {
        const auto status = waitForExit(process, 30s);
        ASSERT_TRUE(status.has_value()) << how << ": the application did not end";
        // The process is already reaped and its number may be reused, so TearDown must not signal
        // it.
        process = -1;
        // A signal's default action would give 128 plus its number, so 0 shows that the
        // application ended by its own exit.
        EXPECT_EQ(*status, 0) << how;
        const json final = last();
        ASSERT_TRUE(final.is_object());
        EXPECT_TRUE(final["final"].get<bool>()) << how << ": no report after the teardown";
        EXPECT_EQ(final["taps"], 0) << how;
        EXPECT_EQ(final["aggregates"], 0) << how;
        EXPECT_EQ(final["ioProcs"], 0) << how;
        EXPECT_EQ(final["processesMutedByTap"], 0) << how;
    }

    // Read by SetUp, so a derived fixture must change it in its constructor.
    bool withTray = true;
    fs::path directory;
    fs::path report;
    std::string display;
    pid_t xvfb = -1;
    pid_t tray = -1;
    pid_t app = -1;
};

TEST_F(DesktopTest, TrayPanelRowsSliderAndQuit) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    const Rect icon = trayIcon();
    EXPECT_GT(icon.width, 0);
    ASSERT_NO_FATAL_FAILURE(grantFromThePanel());

    // The prompt took the focus and so hid the panel; open it again for the rows.
    ASSERT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return l["taps"] >= 4; }); }, 15s))
        << "no channel was captured after the grant";
    // The panel may still be open, and then another click would hide it.
    if (!last()["panelVisible"].get<bool>()) {
        ASSERT_NO_FATAL_FAILURE(openPanel());
    }
    ASSERT_TRUE(waitFor([&] { return controls(last(), "volumeSlider").size() >= 4; }, 10s));

    // Panel, sliders and level come from this one snapshot, so they belong to the same moment.
    const json shown = last();
    const Rect panel = rectOf(shown["panel"]);
    EXPECT_GE(panel.y, icon.bottom()) << "the panel is not below the tray icon";
    EXPECT_GE(panel.x, 0);
    // The right edge is exclusive: x 1080 with width 200 gives 1280, which still fits.
    EXPECT_LE(panel.x + panel.width, kScreenWidth) << "the panel leaves the screen";

    std::optional<Rect> groove;
    for (const auto& slider : controls(shown, "volumeSlider")) {
        if (slider["key"] == "app.demo.groove") groove = rectOf(slider["rect"]);
    }
    ASSERT_TRUE(groove) << "no row for the demo's music player";
    const float before = speakersRMS(shown);
    // The drag must lower the level by more than 0.1, so the starting level has to leave room for
    // that.
    ASSERT_GT(before, 0.2f);

    // Drag the thumb (at 100 of 200, the middle) to the left end: the loudest application goes
    // silent at its device.
    ASSERT_EQ(run("xdotool mousemove " + std::to_string(groove->centerX()) + " " +
                  std::to_string(groove->centerY()) + " mousedown 1 mousemove " +
                  std::to_string(groove->centerX() - 40) + " " + std::to_string(groove->centerY()) +
                  " mousemove " + std::to_string(groove->x - 20) + " " +
                  std::to_string(groove->centerY()) + " mouseup 1"),
              0);
    // The drag moved in steps and ended 20 pixels beyond the left end: for a slider at x 300 and
    // width 200, from 400 to 360 to 280. Other applications keep playing, so the test asks for a
    // drop, not silence: from 0.35 to below 0.25.
    EXPECT_TRUE(waitFor(
        [&] { return lastHolds([&](const json& l) { return speakersRMS(l) < before - 0.1f; }); },
        10s))
        << "the device still plays the dragged application at " << speakersRMS(last());
    for (const auto& slider : controls(last(), "volumeSlider")) {
        if (slider["key"] == "app.demo.groove") {
            EXPECT_EQ(slider["value"].get<double>(), 0.0);
        }
    }

    // The place is read afresh, as the snapshot from before the drag may be out of date.
    const Rect quit = rectOf(controls(last(), "quitButton").at(0)["rect"]);
    click(quit.centerX(), quit.centerY());
    expectEverythingRestored(app, "Quit");
}

TEST_F(DesktopTest, AClickAgainOrEscapeHidesThePanel) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    // Reads the report anew on each call, so the same check serves both ways of hiding.
    const auto hidden = [&] { return lastHolds([](const json& l) { return !l["panelVisible"]; }); };
    ASSERT_NO_FATAL_FAILURE(openPanel());
    const Rect icon = trayIcon();
    click(icon.centerX(), icon.centerY());
    EXPECT_TRUE(waitFor(hidden, 10s)) << "a second click left the panel open";
    ASSERT_NO_FATAL_FAILURE(openPanel());
    ASSERT_EQ(run("xdotool key Escape"), 0);
    EXPECT_TRUE(waitFor(hidden, 10s)) << "Escape left the panel open";
    ::kill(app, SIGINT);
    expectEverythingRestored(app, "SIGINT");
}

TEST_F(DesktopTest, AccessGivenAndWithdrawnInTheSimulatedPrivacySetting) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(openPanel());
    ASSERT_TRUE(waitFor([&] { return !controls(last(), "openSettingsButton").empty(); }, 10s));
    const Rect settings = rectOf(controls(last(), "openSettingsButton").front()["rect"]);
    click(settings.centerX(), settings.centerY());
    // The inner quotes keep the shell from taking the & as an operator. The text serves as a
    // complete search and as the start of a longer xdotool command.
    const std::string privacy = "xdotool search --onlyvisible --name 'Privacy & Security'";
    ASSERT_TRUE(waitFor([&] { return run(privacy) == 0; }, 10s))
        << "Open Settings did not open the privacy setting";

    // The setting's one checkbox has the focus: Space gives access, and again withdraws it.
    const auto toggleAccess = [&] {
        // This fixture starts no window manager, so the focus is set explicitly before the key is
        // sent.
        ASSERT_EQ(run(privacy + " windowfocus"), 0);
        ASSERT_EQ(run("xdotool key space"), 0);
    };
    ASSERT_NO_FATAL_FAILURE(toggleAccess());
    ASSERT_NO_FATAL_FAILURE(openPanel());  // the start-up reads the permission and captures
    ASSERT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return l["taps"] >= 4; }); }, 15s))
        << "access given in the setting captured nothing";

    ASSERT_NO_FATAL_FAILURE(toggleAccess());
    // The permission monitor looks every 5 seconds.
    EXPECT_TRUE(waitFor(
        [&] {
            // Both counts must be 0 in the same line: no taps left, and no process still muted by
            // one.
            return lastHolds(
                [](const json& l) { return l["taps"] == 0 && l["processesMutedByTap"] == 0; });
        },
        15s))
        << "withdrawn access left audio captured";
    ::kill(app, SIGTERM);
    expectEverythingRestored(app, "SIGTERM");
}

class DesktopWithoutTrayTest : public DesktopTest {
  protected:
    // The base class reads the flag in SetUp, which googletest calls after construction.
    DesktopWithoutTrayTest() { withTray = false; }
};

TEST_F(DesktopWithoutTrayTest, ThePanelOpensAsANormalWindow) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    // Nothing is clicked here: without a tray the panel has to appear by itself.
    EXPECT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return l["panelVisible"]; }); }, 15s));
    EXPECT_EQ(last()["tray"]["width"], 0);
    ::kill(app, SIGHUP);
    expectEverythingRestored(app, "SIGHUP");
}

TEST_F(DesktopTest, SigtermRestoresEveryApplication) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(grantFromThePanel());
    // Waiting for the captures makes the signal arrive while there is something to restore.
    ASSERT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return l["taps"] >= 4; }); }, 15s));
    ::kill(app, SIGTERM);
    expectEverythingRestored(app, "SIGTERM");
}

TEST_F(DesktopTest, SigtermDuringAChannelBuildRestoresEveryApplication) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    // Returns once the prompt has closed, with no wait for taps, so the signal can arrive while
    // channels are still being built.
    ASSERT_NO_FATAL_FAILURE(grantFromThePanel());
    // The grant starts the builds of every playing application's channel: end now.
    ::kill(app, SIGTERM);
    expectEverythingRestored(app, "SIGTERM during the builds");
}

TEST_F(DesktopTest, ASecondStartShowsTheRunningPanelAndEnds) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    // Called only for its wait: the first instance is up before the second starts.
    trayIcon();
    // The second start shares the first one's runtime and configuration directories but is given
    // no report path, so the report read below remains the first instance's.
    pid_t second = spawn({TAVRIN_APP_PATH},
                         {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                          "XDG_RUNTIME_DIR=" + (directory / "runtime").string(),
                          "XDG_CONFIG_HOME=" + (directory / "config").string()},
                         directory / "second.log");
    const auto status = waitForExit(second, 15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return l["panelVisible"]; }); }, 10s));
    ::kill(app, SIGTERM);
    expectEverythingRestored(app, "SIGTERM");
}

}  // namespace
