#pragma once
// The application binary on a real X server with a system tray (Xvfb, trayer), driven with
// xdotool. Each test owns its X server, its tray and its application, and its own runtime and
// configuration directories; a test may ask for a window manager (openbox), a private session
// bus and a StatusNotifierItem tray on it too. The application reports the simulated machine's
// state and its windows' and controls' places through TAVRIN_DEMO_REPORT.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::desktop {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Polls `condition` until it holds or `timeout` passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Starts `argv` with the test's environment, minus its display and runtime settings, plus
// `extraEnv` ("NAME=value"; a later entry for a name wins); standard output and error go to
// `log`. -1 with errno set when it cannot be started.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const fs::path& log, std::optional<int> keepFd = std::nullopt);

// The exit status once the process has ended within `timeout`; absent when it still runs.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout);

// Ends `pid` if it is a child of ours that still runs: SIGTERM so that it can clean up, SIGKILL
// when it has not ended after `grace`. Then `pid` is -1.
void stop(pid_t& pid, std::chrono::milliseconds grace = 10s);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int centerX() const { return x + width / 2; }
    int centerY() const { return y + height / 2; }
    int bottom() const { return y + height; }
    int right() const { return x + width; }
    bool contains(int px, int py) const {
        return px >= x && px < right() && py >= y && py < bottom();
    }
    bool inside(const Rect& outer) const {
        return x >= outer.x && y >= outer.y && right() <= outer.right() &&
               bottom() <= outer.bottom();
    }
    bool overlaps(const Rect& other) const {
        return x < other.right() && other.x < right() && y < other.bottom() && other.y < bottom();
    }
};

Rect rectOf(const json& value);

class DesktopTest : public testing::Test {
  protected:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 800;

    void SetUp() override;
    void TearDown() override;

    // The application with its report; `extraEnv` adds to its environment or overrides it.
    void startApp(const std::vector<std::string>& extraEnv = {});

    // Another program on the test's display, with the application's environment but no report,
    // plus `extraEnv`; its output goes to `logName` in the test's directory. TearDown stops it
    // if it still runs. -1 when it cannot be started.
    pid_t startOnDisplay(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, const std::string& logName);

    // The tray (trayer along `trayEdge`, as a desktop bar: a window manager's work area leaves
    // its room), once it has a window. SetUp starts it unless `withTray` is false.
    void startTray();
    // The StatusNotifierItem tray, on the session bus. SetUp starts it if
    // `withStatusNotifierHost`.
    void startStatusNotifierHost();
    // The service and object path of the first icon that registered with the StatusNotifierItem
    // tray; empty when none did within the deadline.
    std::pair<std::string, std::string> statusNotifierItem();
    // Clicks that icon as a panel does: the pointer moves to (x, y), then Activate(x, y).
    void activateItem(int x, int y);

    // The environment of every program on the test's desktop: its display and its session bus.
    std::vector<std::string> desktopEnv() const;
    // Runs a shell command on the test's desktop; its exit status.
    int run(const std::string& command);
    void click(int x, int y);
    // Gives the focus to the window titled `title` once the window manager has it; false when it
    // could not within the deadline.
    bool activateWindow(const std::string& title);

    // The report's last complete line (discarded before there is one), and how many it has.
    json last() const;
    std::size_t reportLines() const;
    // The last line once the layout has settled: the panel, its controls and the simulated
    // system's buttons in the same places over the last few lines. A click placed from an
    // earlier line can miss a control that has moved since, as when rows come in and the panel
    // grows.
    json settled() const;
    bool lastHolds(const std::function<bool(const json&)>& condition) const;
    std::vector<json> controls(const json& line, const std::string& name) const;
    float speakersRMS(const json& line) const;

    Rect trayIcon();
    void openPanel();

    // Presses the grant button and allows the simulated system's prompt.
    void grantFromThePanel();
    // Grants from the panel, waits until the playing applications are captured, and opens the
    // panel again if the prompt hid it.
    void openGrantedPanel();

    void expectEverythingRestored(pid_t& process, const char* how);

    // What the desktop has besides the X server; set in a test fixture's constructor.
    bool withTray = true;
    std::string trayEdge = "top";
    bool withWindowManager = false;
    bool withSessionBus = false;
    bool withStatusNotifierHost = false;

    fs::path directory;
    fs::path report;
    std::string display;
    pid_t xvfb = -1;
    std::string busAddress;
    pid_t bus = -1;
    pid_t windowManager = -1;
    pid_t tray = -1;
    pid_t statusNotifierHost = -1;
    pid_t app = -1;

  private:
    void startXServer();
    void startSessionBus();
    std::vector<json> lastLines(size_t count) const;
    std::vector<std::string> appEnvironment() const;

    std::vector<pid_t> others;
};

}  // namespace tavrin::desktop
