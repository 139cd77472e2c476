/*
 * Runs the application on a private desktop made of real processes: an X server and, as a test's
 * flags ask, a session bus, a window manager and trays. SetUp starts them in the order in which
 * they need each other, and TearDown stops them in reverse, the application first. Tests act
 * through shell tools started by run() and observe the application through the JSON lines in its
 * report file. The processes run at their own pace, so steps wait by polling with waitFor()
 * instead of assuming that an effect is immediate.
 */
#include "DesktopFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <thread>

extern char** environ;

namespace tavrin::desktop {

// Checks the condition about every 50 ms. The last check after the deadline catches a condition
// that came true during the final sleep and makes a timeout of zero still check once. A condition
// that blocks can outlast the timeout.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// Starts a program with its output going to the log. It returns the pid, or -1 with errno set. The
// child gets this process's environment without its desktop variables, plus extraEnv.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const fs::path& log, std::optional<int> keepFd) {
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::map<std::string, std::string> extra;
    // Keyed by name, so a later entry replaces an earlier one: "A=1" followed by "A=2" passes only
    // "A=2". Callers rely on this to override defaults by appending.
    for (const auto& entry : extraEnv) extra[nameOf(entry)] = entry;
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = nameOf(entry);
        // These would connect the child to the desktop of whoever runs the tests. A child sees a
        // display or bus only when extraEnv names it.
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS" ||
            name == "QT_QPA_PLATFORM" || name.starts_with("XDG_") || extra.contains(name)) {
            continue;
        }
        envStrings.push_back(entry);
    }
    for (const auto& [name, entry] : extra) envStrings.push_back(entry);
    // Both arrays point into argv and envStrings, so neither may change before the spawn.
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending keeps the output of earlier attempts when a server is started again with the same
    // log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The callers' pipes are close-on-exec. Duplicating a descriptor onto itself clears that flag
    // in this child alone, so no other child holds the pipe open.
    if (keepFd) posix_spawn_file_actions_adddup2(&actions, *keepFd, *keepFd);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        // posix_spawnp returns its error instead of setting errno, while the callers print errno.
        errno = error;
        return -1;
    }
    return pid;
}

// Also reaps the child, so a pid can be waited for successfully only once. The result is the exit
// code or, for a death by signal, 128 plus its number as in a shell: SIGKILL (9) gives 137. It is
// absent when the child has not ended in time.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    std::optional<int> status;
    waitFor(
        [&] {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return true;
        },
        timeout);
    return status;
}

void stop(pid_t& pid, std::chrono::milliseconds grace) {
    // Covers processes that were never started or are already stopped. It also keeps -1 and 0 away
    // from kill(), where they mean many processes instead of one.
    if (pid <= 0) return;
    // A child that has been reaped is no longer ours: its pid may belong to anyone now.
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGTERM);
        // SIGTERM lets the child clean up. Only one that outlasts the grace period is killed, and
        // the blocking wait then reaps it.
        if (!waitForExit(pid, grace)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid = -1;
}

namespace {

// The line a starting server writes to `fd` once it accepts clients (Xvfb its display number,
// dbus-daemon its address), read through its newline: the two may come in separate writes.
// Absent when the server ends or says nothing in time.
std::optional<std::string> readAnnouncement(int fd, std::chrono::milliseconds timeout) {
    // One deadline for the whole line: data that arrives in pieces does not extend the time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    while (!text.ends_with('\n')) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left <= 0ms || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) break;
        char chunk[16];
        const auto count = ::read(fd, chunk, sizeof chunk);
        // A read of 0 bytes means that every write end is closed, so the server has ended. This
        // works only if the caller has closed its own copy of the write end first.
        if (count <= 0) break;
        text.append(chunk, static_cast<size_t>(count));
    }
    // A line cut short or a bare newline counts as no announcement.
    if (!text.ends_with('\n') || text.size() < 2) return std::nullopt;
    text.pop_back();
    return text;
}

// A file that is missing or cannot be opened gives an empty string, so logs can be polled before
// they exist.
std::string contentsOf(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// An absent field counts as 0, so an object without a width reads as an empty rectangle.
Rect rectOf(const json& value) {
    return {value.value("x", 0), value.value("y", 0), value.value("width", 0),
            value.value("height", 0)};
}

void DesktopTest::SetUp() {
    // A name no other test, run or reused pid can have, so a failed test's logs stay where it
    // left them; and a short one: the application's socket in it must fit in a socket address.
    std::string name = (fs::temp_directory_path() / "tavrin-desktop-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the string is read only afterwards.
    ASSERT_NE(::mkdtemp(name.data()), nullptr) << std::strerror(errno);
    directory = name;
    fs::create_directories(directory / "runtime");
    fs::permissions(directory / "runtime", fs::perms::owner_all);
    report = directory / "report.jsonl";

    // A fatal assertion in a helper only returns from that helper. The wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(startXServer());
    // Comes before the other programs, because desktopEnv() passes on the bus address only once it
    // is known.
    if (withSessionBus) {
        ASSERT_NO_FATAL_FAILURE(startSessionBus());
    }
    if (withWindowManager) {
        windowManager = spawn({"openbox", "--sm-disable"}, desktopEnv(), directory / "openbox.log");
        ASSERT_GT(windowManager, 0) << "openbox is missing (scripts/setup.sh installs it)";
        // A window manager sets this property on the root window when it takes over, so a running
        // process alone is not taken as ready.
        ASSERT_TRUE(waitFor(
            [&] { return run("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'") == 0; },
            10s))
            << "openbox did not start";
    }
    if (withTray) {
        ASSERT_NO_FATAL_FAILURE(startTray());
    }
    if (withStatusNotifierHost) {
        ASSERT_NO_FATAL_FAILURE(startStatusNotifierHost());
    }
}

// Xvfb picks a free display itself (-displayfd): it claims one by binding that display's
// abstract socket, which only one process on the machine can hold, so servers of parallel tests
// and of other test runs cannot take the same number. It must not reset when its last client
// leaves (-noreset): a client that connects during a reset is refused, and the tray would start
// just as a short-lived xdotool or xdpyinfo disconnects.
void DesktopTest::startXServer() {
    constexpr int kAttempts = 3;
    // Each attempt has its own pipe and server. A server that says nothing or refuses clients is
    // stopped before the next one; success returns from inside the loop.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        int displayPipe[2];
        ASSERT_EQ(::pipe2(displayPipe, O_CLOEXEC), 0);
        xvfb =
            spawn({"Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-noreset", "-screen", "0",
                   std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                   "-nolisten", "tcp"},
                  {}, directory / "xvfb.log", displayPipe[1]);
        // Saved at once, because the calls that follow may overwrite errno.
        const int spawnError = errno;
        ::close(displayPipe[1]);
        const auto number = xvfb > 0 ? readAnnouncement(displayPipe[0], 10s) : std::nullopt;
        ::close(displayPipe[0]);
        // Checked after both ends of the pipe are closed, so that a failure leaves none open. A
        // program that cannot be started fails here without another attempt.
        ASSERT_GT(xvfb, 0) << "Xvfb did not start: " << std::strerror(spawnError)
                           << " (scripts/setup.sh installs it)";
        if (number) {
            // The announced number 99 becomes ":99". It has to be set before the check below, as
            // run() exports it.
            display = ":" + std::to_string(std::stoi(*number));
            // The announcement alone is not enough: a real client has to connect before the
            // display counts as usable.
            if (waitFor([&] { return run("xdpyinfo") == 0; }, 10s)) return;
        }
        stop(xvfb);
    }
    FAIL() << "no X server that a client could connect to in " << kAttempts
           << " attempts; Xvfb said:\n"
           << contentsOf(directory / "xvfb.log");
}

// A bus of the test's own, with no service directories: nothing on it starts unless the test
// starts it. Its socket is abstract: a path in the test's directory can be longer than a
// socket's.
void DesktopTest::startSessionBus() {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon reads it.
    std::ofstream(directory / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int addressPipe[2];
    ASSERT_EQ(::pipe2(addressPipe, O_CLOEXEC), 0);
    bus = spawn({"dbus-daemon", "--nofork", "--config-file=" + (directory / "bus.conf").string(),
                 "--print-address=" + std::to_string(addressPipe[1])},
                {}, directory / "bus.log", addressPipe[1]);
    ::close(addressPipe[1]);
    // The same order as for the X server: close the write end, read, close the read end, and only
    // then assert.
    const auto address = bus > 0 ? readAnnouncement(addressPipe[0], 10s) : std::nullopt;
    ::close(addressPipe[0]);
    ASSERT_GT(bus, 0) << "dbus-daemon is missing (scripts/setup.sh installs it)";
    ASSERT_TRUE(address) << "the session bus did not start; it said:\n"
                         << contentsOf(directory / "bus.log");
    busAddress = *address;
}

void DesktopTest::startTray() {
    tray =
        spawn({"trayer", "--edge", trayEdge, "--align", "right", "--widthtype", "pixel", "--width",
               "200", "--height", "28", "--SetDockType", "true", "--SetPartialStrut", "true"},
              desktopEnv(), directory / "trayer.log");
    ASSERT_GT(tray, 0) << "trayer did not start: " << std::strerror(errno)
                       << " (scripts/setup.sh installs it)";
    // A started process may not have its window yet, and an icon can dock only once the tray is
    // there.
    ASSERT_TRUE(waitFor([&] { return run("xdotool search --class trayer") == 0; }, 10s))
        << "the tray has no window on " << display << "; trayer said:\n"
        << contentsOf(directory / "trayer.log");
}

void DesktopTest::startStatusNotifierHost() {
    ASSERT_FALSE(busAddress.empty()) << "a StatusNotifierItem tray needs withSessionBus";
    const fs::path log = directory / "status-notifier-host.log";
    statusNotifierHost = spawn({TAVRIN_STATUS_NOTIFIER_HOST_PATH}, desktopEnv(), log);
    ASSERT_GT(statusNotifierHost, 0);
    // The host prints this word to its log when it is ready, so the log serves as the signal.
    ASSERT_TRUE(waitFor([&] { return contentsOf(log).find("ready\n") != std::string::npos; }, 10s))
        << "the StatusNotifierItem tray did not start; it said:\n"
        << contentsOf(log);
}

// Finds the registered icon in the host's log, where the word "item" is followed by a service name
// and an object path. Each poll reads the log again from the start, and the first such entry wins.
// Without one, both strings stay empty.
std::pair<std::string, std::string> DesktopTest::statusNotifierItem() {
    std::pair<std::string, std::string> item;
    waitFor(
        [&] {
            std::ifstream in(directory / "status-notifier-host.log");
            std::string word;
            while (in >> word) {
                if (word == "item" && in >> item.first >> item.second) return true;
            }
            return false;
        },
        15s);
    return item;
}

// Does what a StatusNotifierItem tray does on a click: the pointer is moved first, then Activate
// is called with the same coordinates, so the application finds both in agreement.
void DesktopTest::activateItem(int x, int y) {
    const auto [service, path] = statusNotifierItem();
    ASSERT_FALSE(service.empty()) << "no icon registered with the StatusNotifierItem tray";
    ASSERT_EQ(run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)), 0);
    ASSERT_EQ(run("dbus-send --session --type=method_call --dest=" + service + " " + path +
                  " org.kde.StatusNotifierItem.Activate int32:" + std::to_string(x) +
                  " int32:" + std::to_string(y)),
              0);
}

void DesktopTest::TearDown() {
    // The application goes first, while its display, bus and tray still exist. TearDown also runs
    // after a failed SetUp, and stop() passes over whatever was not started.
    stop(app);
    for (auto& other : others) stop(other);
    stop(statusNotifierHost);
    stop(tray);
    stop(windowManager);
    stop(bus);
    stop(xvfb);
    if (HasFailure()) {
        std::cout << "The logs are in " << directory.string() << "\n";
    } else {
        fs::remove_all(directory);
    }
}

std::vector<std::string> DesktopTest::desktopEnv() const {
    std::vector<std::string> env{"DISPLAY=" + display};
    // Without a bus of its own the test passes no address at all, and spawn() has removed the
    // inherited one.
    if (!busAddress.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    return env;
}

std::vector<std::string> DesktopTest::appEnvironment() const {
    auto env = desktopEnv();
    // The runtime and configuration directories lie in the test's own directory, so the user's
    // settings and running copy are not touched, while copies started by the same test share them.
    env.insert(env.end(),
               {"QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + (directory / "runtime").string(),
                "XDG_CONFIG_HOME=" + (directory / "config").string()});
    return env;
}

void DesktopTest::startApp(const std::vector<std::string>& extraEnv) {
    auto env = appEnvironment();
    env.push_back("TAVRIN_DEMO_REPORT=" + report.string());
    // Appended last, so a test's values win over the defaults of the same name.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    app = spawn({TAVRIN_APP_PATH}, env, directory / "app.log");
    ASSERT_GT(app, 0) << std::strerror(errno);
}

pid_t DesktopTest::startOnDisplay(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& extraEnv,
                                  const std::string& logName) {
    auto env = appEnvironment();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    const pid_t pid = spawn(argv, env, directory / logName);
    // Remembered so that TearDown stops it. A test may also wait for it itself: stop() then finds
    // the child already reaped and sends no signal.
    if (pid > 0) others.push_back(pid);
    return pid;
}

// Runs a shell command on the test's desktop and drops its output. The result is a wait status and
// not an exit code (an exit with 1 arrives as 256), so compare it only with 0.
int DesktopTest::run(const std::string& command) {
    // Exported instead of set in front of the command, so that every part of a pipeline gets the
    // variables.
    std::string line = "export";
    for (const auto& variable : desktopEnv()) {
        const auto equals = variable.find('=');
        // DISPLAY=:99 becomes DISPLAY=':99'. The quotes keep the shell from interpreting a bus
        // address; a value must not contain a single quote itself.
        line += " " + variable.substr(0, equals + 1) + "'" + variable.substr(equals + 1) + "'";
    }
    return std::system((line + "; " + command + " >/dev/null 2>&1").c_str());
}

void DesktopTest::click(int x, int y) {
    ASSERT_EQ(run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"),
              0);
}

// The title must match as a whole, and it is used as a regular expression inside single quotes.
// The search repeats because the window may not be visible yet.
bool DesktopTest::activateWindow(const std::string& title) {
    return waitFor(
        [&] {
            return run("xdotool search --onlyvisible --name '^" + title +
                       "$' windowactivate --sync") == 0;
        },
        10s);
}

// Returns up to count complete lines, oldest first, and fewer when the report is shorter or does
// not exist yet.
std::vector<json> DesktopTest::lastLines(size_t count) const {
    std::ifstream in(report);
    std::deque<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        // A line without its newline is still being written.
        if (in.eof()) break;
        if (line.empty()) continue;
        kept.push_back(line);
        if (kept.size() > count) kept.pop_front();
    }
    std::vector<json> lines;
    // Parsing without exceptions: a malformed line becomes a discarded value, which is_object()
    // tells apart.
    for (const auto& line : kept) lines.push_back(json::parse(line, nullptr, false));
    return lines;
}

// With nothing reported yet the result is a discarded value, so check is_object() before reading
// fields.
json DesktopTest::last() const {
    const auto lines = lastLines(1);
    return lines.empty() ? json(json::value_t::discarded) : lines.front();
}

// Waits until three reports in a row show the same layout and returns the newest. On a timeout the
// test is marked as failed, but the latest line is still returned so that the caller can go on.
json DesktopTest::settled() const {
    // Only the panel, names, keys and rectangles are compared. Values that keep changing, such as
    // sound levels, would otherwise prevent two lines from ever being equal.
    const auto layoutOf = [](const json& line) {
        json layout = {{"panel", line["panel"]}, {"controls", json::array()}};
        for (const auto& control : line["controls"]) {
            layout["controls"].push_back(
                {{"name", control["name"]}, {"key", control["key"]}, {"rect", control["rect"]}});
        }
        // This part of a report is optional; an absent list and an empty one give the same layout.
        for (const auto& button : line.value("system", json::array())) {
            layout["system"].push_back({{"name", button["name"]}, {"rect", button["rect"]}});
        }
        return layout;
    };
    json line;
    EXPECT_TRUE(waitFor(
        [&] {
            const auto lines = lastLines(3);
            if (lines.size() < 3) return false;
            for (const auto& each : lines) {
                if (!each.is_object() || layoutOf(each) != layoutOf(lines.back())) return false;
            }
            line = lines.back();
            return true;
        },
        10s))
        << "the panel's layout never settled";
    return line.is_object() ? line : last();
}

// Counts every line, also empty ones and a last one still being written, unlike lastLines().
std::size_t DesktopTest::reportLines() const {
    std::ifstream in(report);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

bool DesktopTest::lastHolds(const std::function<bool(const json&)>& condition) const {
    const json line = last();
    // The condition sees only objects, so it can read fields without checking the type.
    return line.is_object() && condition(line);
}

// Keeps the order of the report, so with several rows the first match is the first one listed.
// Anything but an object gives an empty list.
std::vector<json> DesktopTest::controls(const json& line, const std::string& name) const {
    std::vector<json> found;
    if (!line.is_object()) return found;
    for (const auto& control : line["controls"]) {
        if (control["name"] == name) found.push_back(control);
    }
    return found;
}

float DesktopTest::speakersRMS(const json& line) const {
    return line["devices"]["demo.speakers"]["rms"].get<float>();
}

Rect DesktopTest::trayIcon() {
    // The application knows the icon's place once the tray has taken its window in; a click
    // reaches it only after the tray has also shown the window there.
    Rect icon;
    EXPECT_TRUE(waitFor(
        [&] {
            const json line = last();
            if (!line.is_object() || rectOf(line["tray"]).width <= 0) return false;
            icon = rectOf(line["tray"]);
            // The space after the coordinates is part of the match: without it, a y of 1 would
            // also match 12.
            return run("xdotool search --all --onlyvisible --pid " + std::to_string(app) +
                       " --class '' getwindowgeometry %@ | grep -q 'Position: " +
                       std::to_string(icon.x) + "," + std::to_string(icon.y) + " '") == 0;
        },
        15s))
        << "the tray icon never docked";
    return icon;
}

// The panel should be hidden beforehand: this clicks the icon once and then waits for a report
// that says the panel is visible.
void DesktopTest::openPanel() {
    const Rect icon = trayIcon();
    click(icon.centerX(), icon.centerY());
    ASSERT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return l["panelVisible"]; }); }, 10s))
        << "a click on the tray icon did not show the panel";
}

void DesktopTest::grantFromThePanel() {
    ASSERT_NO_FATAL_FAILURE(openPanel());
    ASSERT_TRUE(waitFor([&] { return !controls(last(), "grantButton").empty(); }, 10s));
    // The button may still move while the panel is being laid out. Its place is therefore read
    // from a settled report, and its presence is checked again in that later line.
    const auto grantButtons = controls(settled(), "grantButton");
    ASSERT_FALSE(grantButtons.empty());
    const Rect grant = rectOf(grantButtons.front()["rect"]);
    click(grant.centerX(), grant.centerY());
    ASSERT_TRUE(waitFor(
        [&] { return run("xdotool search --onlyvisible --name 'Audio Recording'") == 0; }, 10s))
        << "the permission prompt did not come";
    // Allow is the prompt's default button. The key goes to the focused window through XTEST:
    // sent to the prompt itself, its release would meet a window already gone.
    ASSERT_EQ(run("xdotool search --onlyvisible --name 'Audio Recording' windowfocus"), 0);
    ASSERT_EQ(run("xdotool key Return"), 0);
    ASSERT_TRUE(waitFor(
        [&] { return run("xdotool search --onlyvisible --name 'Audio Recording'") != 0; }, 10s))
        << "the prompt is still there";
}

void DesktopTest::openGrantedPanel() {
    ASSERT_NO_FATAL_FAILURE(grantFromThePanel());
    // The taps show that the grant has taken effect; a closed prompt alone would not.
    ASSERT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return l["taps"] >= 4; }); }, 15s))
        << "no channel was captured after the grant";
    // A prompt that takes the focus hides the panel.
    if (!last()["panelVisible"].get<bool>()) {
        // Clicked only when the panel is hidden, since a click on the icon of an open panel could
        // close it.
        ASSERT_NO_FATAL_FAILURE(openPanel());
    }
}

// Waits for the end before reading the report, so that the last line is really the last one
// written. The caller's pid is cleared because the child has been reaped and TearDown must not
// deal with it again.
void DesktopTest::expectEverythingRestored(pid_t& process, const char* how) {
    const auto status = waitForExit(process, 30s);
    ASSERT_TRUE(status.has_value()) << how << ": the application did not end";
    process = -1;
    // A crash or a kill fails here too, as a death by signal gives 128 or more.
    EXPECT_EQ(*status, 0) << how;
    const json final = last();
    ASSERT_TRUE(final.is_object());
    // The last report must be the one marked as final; the counts of an earlier one would say
    // nothing about the teardown.
    EXPECT_TRUE(final["final"].get<bool>()) << how << ": no report after the teardown";
    EXPECT_EQ(final["taps"], 0) << how;
    EXPECT_EQ(final["aggregates"], 0) << how;
    EXPECT_EQ(final["ioProcs"], 0) << how;
    EXPECT_EQ(final["processesMutedByTap"], 0) << how;
}
}  // namespace tavrin::desktop
