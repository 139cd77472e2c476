// The tray icon, the panel below it, the rows after the grant, a slider drag heard at the
// simulated device, and every way of ending with all audio restored.
#include <signal.h>

#include "DesktopFixture.h"

namespace tavrin::desktop {
namespace {

TEST_F(DesktopTest, TrayPanelRowsSliderAndQuit) {
    // A failed ASSERT inside a helper leaves only that helper; this wrapper ends the test too, so
    // later steps never run on a half-started application.
    ASSERT_NO_FATAL_FAILURE(startApp());
    const Rect icon = trayIcon();
    EXPECT_GT(icon.width, 0);
    ASSERT_NO_FATAL_FAILURE(openGrantedPanel());
    ASSERT_TRUE(waitFor([&] { return controls(last(), "volumeSlider").size() >= 4; }, 10s));

    // The panel's place, the slider's place and the level before the drag all come from this one
    // report line, so they describe the same moment.
    const json shown = settled();
    const Rect panel = rectOf(shown["panel"]);
    EXPECT_GE(panel.y, icon.bottom()) << "the panel is not below the tray icon";
    EXPECT_GE(panel.x, 0);
    EXPECT_LE(panel.x + panel.width, kScreenWidth) << "the panel leaves the screen";

    std::optional<Rect> groove;
    for (const auto& slider : controls(shown, "volumeSlider")) {
        if (slider["key"] == "app.demo.groove") groove = rectOf(slider["rect"]);
    }
    ASSERT_TRUE(groove) << "no row for the demo's music player";
    // The check after the drag asks for a fall of more than 0.1, which a level of 0.1 or less
    // could never show. At 0.25, for example, the level must drop below 0.15.
    const float before = speakersRMS(shown);
    ASSERT_GT(before, 0.2f);

    // Drag the thumb (at 100 of 200, the middle) to the left end: the loudest application goes
    // silent at its device.
    ASSERT_EQ(run("xdotool mousemove " + std::to_string(groove->centerX()) + " " +
                  std::to_string(groove->centerY()) + " mousedown 1 mousemove " +
                  std::to_string(groove->centerX() - 40) + " " + std::to_string(groove->centerY()) +
                  " mousemove " + std::to_string(groove->x - 20) + " " +
                  std::to_string(groove->centerY()) + " mouseup 1"),
              0);
    EXPECT_TRUE(waitFor(
        [&] { return lastHolds([&](const json& l) { return speakersRMS(l) < before - 0.1f; }); },
        10s))
        << "the device still plays the dragged application at " << speakersRMS(last());
    // The drag ended 20 pixels left of the slider's edge, past its minimum, so the value must be
    // exactly 0 and not merely small.
    for (const auto& slider : controls(last(), "volumeSlider")) {
        if (slider["key"] == "app.demo.groove") {
            EXPECT_EQ(slider["value"].get<double>(), 0.0);
        }
    }

    const Rect quit = rectOf(controls(settled(), "quitButton").at(0)["rect"]);
    click(quit.centerX(), quit.centerY());
    // No signal is sent in this test: the click alone has to end the application.
    expectEverythingRestored(app, "Quit");
}

TEST_F(DesktopTest, AClickAgainOrEscapeHidesThePanel) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto hidden = [&] { return lastHolds([](const json& l) { return !l["panelVisible"]; }); };
    ASSERT_NO_FATAL_FAILURE(openPanel());
    const Rect icon = trayIcon();
    click(icon.centerX(), icon.centerY());
    EXPECT_TRUE(waitFor(hidden, 10s)) << "a second click left the panel open";
    // The click has just hidden the panel. Unless it is opened anew, `hidden` would already hold
    // and Escape would prove nothing.
    ASSERT_NO_FATAL_FAILURE(openPanel());
    // No window is named, so the key goes to whichever has the focus: the open panel must have
    // taken it.
    ASSERT_EQ(run("xdotool key Escape"), 0);
    EXPECT_TRUE(waitFor(hidden, 10s)) << "Escape left the panel open";
    ::kill(app, SIGINT);
    expectEverythingRestored(app, "SIGINT");
}

TEST_F(DesktopTest, AccessGivenAndWithdrawnInTheSimulatedPrivacySetting) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(openPanel());
    ASSERT_TRUE(waitFor([&] { return !controls(last(), "openSettingsButton").empty(); }, 10s));
    const Rect settings = rectOf(controls(settled(), "openSettingsButton").front()["rect"]);
    click(settings.centerX(), settings.centerY());
    // The search fails while no window matches, so its exit code serves as the wait's condition.
    // Followed by a further xdotool command, it also hands that command the window it found.
    const std::string privacy = "xdotool search --onlyvisible --name 'Privacy & Security'";
    ASSERT_TRUE(waitFor([&] { return run(privacy) == 0; }, 10s))
        << "Open Settings did not open the privacy setting";

    // The setting's one checkbox has the focus: Space gives access, and again withdraws it.
    const auto toggleAccess = [&] {
        ASSERT_EQ(run(privacy + " windowfocus"), 0);
        ASSERT_EQ(run("xdotool key space"), 0);
    };
    ASSERT_NO_FATAL_FAILURE(toggleAccess());
    ASSERT_NO_FATAL_FAILURE(openPanel());  // the start-up reads the permission and captures
    // Seeing the taps first matters for the withdrawal below: its wait for zero then cannot be met
    // by a line from before the capture.
    ASSERT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return l["taps"] >= 4; }); }, 15s))
        << "access given in the setting captured nothing";

    ASSERT_NO_FATAL_FAILURE(toggleAccess());
    // The permission monitor looks every 5 seconds.
    EXPECT_TRUE(waitFor(
        [&] {
            // Both counts must be zero in the same line, as a process still muted without a tap
            // would stay silent.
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
    // GoogleTest constructs the fixture before it calls SetUp(), so the flag is set by then.
    DesktopWithoutTrayTest() { withTray = false; }
};

TEST_F(DesktopWithoutTrayTest, ThePanelOpensAsANormalWindow) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    // Nothing here clicks or opens the panel; it has to appear by itself.
    EXPECT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return l["panelVisible"]; }); }, 15s));
    EXPECT_EQ(last()["tray"]["width"], 0);
    ::kill(app, SIGHUP);
    expectEverythingRestored(app, "SIGHUP");
}

TEST_F(DesktopTest, SigtermRestoresEveryApplication) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(grantFromThePanel());
    // The signal must come while audio is really captured, or there would be nothing to restore.
    ASSERT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return l["taps"] >= 4; }); }, 15s));
    ::kill(app, SIGTERM);
    expectEverythingRestored(app, "SIGTERM");
}

TEST_F(DesktopTest, SigtermDuringAChannelBuildRestoresEveryApplication) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    // Unlike the test above, no wait for taps follows, since the builds could be over by then.
    ASSERT_NO_FATAL_FAILURE(grantFromThePanel());
    // The grant starts the builds of every playing application's channel: end now.
    ::kill(app, SIGTERM);
    expectEverythingRestored(app, "SIGTERM during the builds");
}

TEST_F(DesktopTest, ASecondStartShowsTheRunningPanelAndEnds) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    // Called only to have the icon docked before the second start; the result is not needed.
    trayIcon();
    // The new process id stays apart from `app`, which remains the first copy: the one signalled
    // and checked at the end.
    const pid_t second = startOnDisplay({TAVRIN_APP_PATH}, {}, "second.log");
    const auto status = waitForExit(second, 15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    // This test never opens the panel itself, so its showing is the second start's doing.
    EXPECT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return l["panelVisible"]; }); }, 10s));
    ::kill(app, SIGTERM);
    expectEverythingRestored(app, "SIGTERM");
}

}  // namespace
}  // namespace tavrin::desktop
