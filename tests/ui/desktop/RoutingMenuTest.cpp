// A row's output menu on a desktop with a tray: Escape closes the menu and leaves the panel open,
// and a panel that hides takes its open menu with it.
#include <signal.h>

#include <optional>

#include "DesktopFixture.h"

namespace tavrin::desktop {
namespace {

class RoutingMenuTest : public DesktopTest {
  protected:
    // The granted panel, open, with its rows' output menus.
    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(startApp());
        ASSERT_NO_FATAL_FAILURE(openGrantedPanel());
        ASSERT_TRUE(waitFor([&] { return !controls(last(), "routingChip").empty(); }, 10s));
    }

    // The music player's: it never pauses. A row that pauses moves the rows under it, so a click
    // can land where the output was a moment ago; then it is tried again at the new place.
    void openMenu() {
        const auto open = [&] { return !controls(last(), "routingMenu").empty(); };
        for (int attempt = 0; attempt < 3 && !open(); ++attempt) {
            std::optional<Rect> chip;
            for (const auto& control : controls(last(), "routingChip")) {
                if (control["key"] == "app.demo.groove") chip = rectOf(control["rect"]);
            }
            ASSERT_TRUE(chip) << "no output menu on the music player's row";
            click(chip->centerX(), chip->centerY());
            waitFor(open, 5s);
        }
        ASSERT_TRUE(open()) << "a click on the output did not open its menu";
    }

    // The first report line without an open menu.
    json untilTheMenuIsClosed() {
        json line;
        waitFor(
            [&] {
                line = last();
                return line.is_object() && controls(line, "routingMenu").empty();
            },
            10s);
        return line;
    }
};

TEST_F(RoutingMenuTest, EscapeClosesTheMenuAndThenThePanel) {
    ASSERT_NO_FATAL_FAILURE(openMenu());
    ASSERT_EQ(run("xdotool key Escape"), 0);
    const json closed = untilTheMenuIsClosed();
    EXPECT_TRUE(closed["panelVisible"].get<bool>()) << "Escape in the menu hid the panel";
    ASSERT_EQ(run("xdotool key Escape"), 0);
    EXPECT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return !l["panelVisible"]; }); }, 10s))
        << "Escape without a menu left the panel open";
    ::kill(app, SIGTERM);
    expectEverythingRestored(app, "SIGTERM");
}

TEST_F(RoutingMenuTest, APanelThatHidesClosesItsMenu) {
    ASSERT_NO_FATAL_FAILURE(openMenu());
    const Rect icon = trayIcon();
    click(icon.centerX(), icon.centerY());
    ASSERT_TRUE(
        waitFor([&] { return lastHolds([](const json& l) { return !l["panelVisible"]; }); }, 10s))
        << "a click on the tray icon left the panel open";
    ASSERT_NO_FATAL_FAILURE(openPanel());
    ASSERT_TRUE(waitFor([&] { return !controls(last(), "routingChip").empty(); }, 10s));
    EXPECT_TRUE(controls(last(), "routingMenu").empty()) << "the menu is still open";
    ::kill(app, SIGTERM);
    expectEverythingRestored(app, "SIGTERM");
}

}  // namespace
}  // namespace tavrin::desktop
