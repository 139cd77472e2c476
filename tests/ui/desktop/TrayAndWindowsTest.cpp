// The panel on the trays and window managers of real desktops: a StatusNotifierItem tray that
// does not tell where its icon is, a window manager's taskbar, a tray that comes after the
// application or goes again, and the windows that open where there is no tray.
#include "DesktopFixture.h"

namespace tavrin::desktop {
namespace {

bool panelVisible(const json& line) {
    return line["panelVisible"].get<bool>();
}

// The panel as a window and the simulated system's window: each inside the work area, neither
// over the other.
bool windowsSideBySide(const json& line) {
    const Rect available = rectOf(line["available"]);
    const Rect panel = rectOf(line["panelFrame"]);
    const Rect system = rectOf(line["systemWindow"]);
    return panelVisible(line) && line["systemWindowVisible"].get<bool>() &&
           panel.inside(available) && system.inside(available) && !panel.overlaps(system);
}

// A StatusNotifierItem tray in a bar along the top or the bottom of the screen, under openbox,
// whose work area leaves the bar its room. trayer stands for the bar; Qt prefers the
// StatusNotifierItem tray to its XEmbed one.
class StatusNotifierTrayTest : public DesktopTest, public testing::WithParamInterface<const char*> {
  protected:
    StatusNotifierTrayTest() {
        trayEdge = GetParam();
        withWindowManager = true;
        withSessionBus = true;
        withStatusNotifierHost = true;
    }
};

TEST_P(StatusNotifierTrayTest, PanelOpensAtThePointerOnTheTraysSide) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_FALSE(statusNotifierItem().first.empty()) << "the icon did not register";
    ASSERT_TRUE(waitFor(
        [&] {
            return lastHolds(
                [](const json& l) { return l["available"]["height"] == kScreenHeight - 28; });
        },
        10s))
        << "the work area does not leave the bar its room";
    EXPECT_EQ(last()["tray"]["width"], 0) << "the tray told where the icon is";

    const bool bottom = trayEdge == "bottom";
    const int x = 1150;
    const int y = bottom ? kScreenHeight - 14 : 14;
    ASSERT_NO_FATAL_FAILURE(activateItem(x, y));
    // The panel grows as its rows come and is placed again: what counts is where it settles.
    const auto atTheBar = [&](const json& l) {
        const Rect panel = rectOf(l["panel"]);
        const Rect available = rectOf(l["available"]);
        return panelVisible(l) && panel.inside(available) && !panel.contains(x, y) &&
               panel.x <= x && x < panel.right() &&
               (bottom ? available.bottom() - panel.bottom() <= 4 : panel.y - available.y <= 4);
    };
    EXPECT_TRUE(waitFor([&] { return lastHolds(atTheBar); }, 10s))
        << "the panel is not beside the pointer at the bar, inside the work area: "
        << last()["panel"] << " in " << last()["available"];

    // A click on the icon first takes the focus from the panel, which hides it: the activation
    // that follows, with the pointer where it was, must leave it hidden. Activate returns once
    // the application has handled it.
    ASSERT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return l["panelActive"]; }); }, 10s));
    const auto [service, path] = statusNotifierItem();
    const std::string activate = "dbus-send --session --print-reply --dest=" + service + " " +
                                 path +
                                 " org.kde.StatusNotifierItem.Activate int32:" + std::to_string(x) +
                                 " int32:" + std::to_string(y);
    ASSERT_TRUE(activateWindow("Simulated system"));
    ASSERT_EQ(run("for i in $(seq 400); do "
                  "xdotool search --onlyvisible --name '^Tavrin$' >/dev/null || break; done; "
                  "[ $i -lt 400 ] && " +
                  activate),
              0)
        << "the focus loss did not hide the panel";
    const std::size_t linesBefore = reportLines();
    ASSERT_TRUE(waitFor([&] { return reportLines() >= linesBefore + 2; }, 10s));
    EXPECT_FALSE(panelVisible(last())) << "the click on the icon opened the panel again";

    // A click after the pointer moved is a click of its own.
    ASSERT_NO_FATAL_FAILURE(activateItem(x - 40, y));
    EXPECT_TRUE(waitFor([&] { return lastHolds(panelVisible); }, 10s));
}

INSTANTIATE_TEST_SUITE_P(Bar, StatusNotifierTrayTest, testing::Values("bottom", "top"));

class WindowManagerTest : public DesktopTest {
  protected:
    WindowManagerTest() {
        trayEdge = "bottom";
        withWindowManager = true;
    }
};

TEST_F(WindowManagerTest, TheTrayPanelHasNoTaskbarOrPagerEntry) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(openPanel());
    const std::string window = std::to_string(last()["panelWindow"].get<long long>());
    EXPECT_EQ(run("xprop -id " + window + " _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR"),
              0);
    EXPECT_EQ(run("xprop -id " + window + " _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_PAGER"), 0);
    // From an icon in a bottom bar: above it, inside the work area.
    const Rect icon = trayIcon();
    EXPECT_TRUE(waitFor(
        [&] {
            return lastHolds([&](const json& l) {
                const Rect panel = rectOf(l["panel"]);
                return panel.bottom() <= icon.y && panel.inside(rectOf(l["available"]));
            });
        },
        10s))
        << last()["panel"] << " from the icon at " << last()["tray"];
}

TEST_F(WindowManagerTest, ASecondStartShowsTheSimulatedSystemAgain) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    trayIcon();
    ASSERT_TRUE(waitFor(
        [&] { return lastHolds([](const json& l) { return l["systemWindowVisible"]; }); }, 10s));
    ASSERT_TRUE(activateWindow("Simulated system"));
    ASSERT_EQ(run("xdotool key alt+F4"), 0);  // openbox closes the active window
    ASSERT_TRUE(waitFor(
        [&] { return lastHolds([](const json& l) { return !l["systemWindowVisible"]; }); }, 10s))
        << "the simulated system's window did not close";

    const pid_t second = startOnDisplay({TAVRIN_APP_PATH}, {}, "second.log");
    const auto status = waitForExit(second, 15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(waitFor([&] { return lastHolds(windowsSideBySide); }, 10s))
        << "the second start did not show both windows side by side";
}

// Tavrin started before the desktop's panel: the panel is a window until a tray comes, then the
// icon, and the window again when the tray goes.
class TrayLaterTest : public DesktopTest, public testing::WithParamInterface<const char*> {
  protected:
    TrayLaterTest() {
        withTray = false;
        withWindowManager = true;
        withSessionBus = true;
    }
    bool statusNotifier() const { return std::string(GetParam()) == "StatusNotifierItem"; }
};

TEST_P(TrayLaterTest, ATrayThatComesOrGoesMovesThePanel) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(waitFor([&] { return lastHolds(windowsSideBySide); }, 15s))
        << "without a tray the panel and the simulated system are not side by side on screen";

    if (statusNotifier()) {
        ASSERT_NO_FATAL_FAILURE(startStatusNotifierHost());
        EXPECT_FALSE(statusNotifierItem().first.empty()) << "the icon did not register";
    } else {
        ASSERT_NO_FATAL_FAILURE(startTray());
        trayIcon();  // docked
    }
    EXPECT_TRUE(waitFor(
        [&] { return lastHolds([](const json& l) { return l["trayIcon"] && !panelVisible(l); }); },
        15s))
        << "the window did not give way to the tray icon";

    stop(statusNotifier() ? statusNotifierHost : tray);
    EXPECT_TRUE(waitFor(
        [&] {
            return lastHolds([](const json& l) {
                return !l["trayIcon"] && panelVisible(l) &&
                       rectOf(l["panelFrame"]).inside(rectOf(l["available"]));
            });
        },
        15s))
        << "the panel did not come back as a window when the tray went";
}

INSTANTIATE_TEST_SUITE_P(Tray, TrayLaterTest, testing::Values("XEmbed", "StatusNotifierItem"));

// Without a tray, with and without a window manager.
class NoTrayWindowsTest : public DesktopTest, public testing::WithParamInterface<bool> {
  protected:
    NoTrayWindowsTest() {
        withTray = false;
        withWindowManager = GetParam();
    }
};

TEST_P(NoTrayWindowsTest, WindowsSitSideBySideOnScreen) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    EXPECT_TRUE(waitFor([&] { return lastHolds(windowsSideBySide); }, 15s))
        << "the windows overlap or leave the screen";
}

INSTANTIATE_TEST_SUITE_P(WindowManager, NoTrayWindowsTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "openbox" : "none";
                         });

}  // namespace
}  // namespace tavrin::desktop
