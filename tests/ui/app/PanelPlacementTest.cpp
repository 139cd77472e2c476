// Where the panel opens, for the screen layouts of real desktops.
#include <gtest/gtest.h>

#include "ui/app/PanelPlacement.h"

namespace tavrin::ui {
namespace {

using PanelPlacement::Edge;

const QRect kScreen(0, 0, 1280, 800);
const QSize kPanel(360, 600);

struct Layout {
    const char* name;
    QRect available;  // the screen less the desktop's bars
    QPoint pointer;   // at the click on a StatusNotifierItem icon
    Edge edge;
    QPoint panel;  // top-left corner
};

class TrayAtThePointerTest : public testing::TestWithParam<Layout> {};

TEST_P(TrayAtThePointerTest, ThePanelOpensBesideThePointerAwayFromTheTraysEdge) {
    const Layout& layout = GetParam();
    const QRect available = layout.available.isValid() ? layout.available : kScreen;
    EXPECT_EQ(PanelPlacement::trayEdge(layout.pointer, kScreen, available), layout.edge);
    const QRect icon = PanelPlacement::iconAtPointer(layout.pointer, layout.edge, kScreen);
    const QPoint at = PanelPlacement::panelPosition(icon, kPanel, kScreen, available);
    EXPECT_EQ(at, layout.panel);
    const QRect panel(at, kPanel);
    EXPECT_TRUE(available.contains(panel));
    EXPECT_FALSE(panel.contains(layout.pointer)) << "the panel covers the icon";
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, TrayAtThePointerTest,
    testing::Values(
        // A bottom bar of 28: flush above it, centred on the pointer.
        Layout{"bottomBar", QRect(0, 0, 1280, 772), {700, 786}, Edge::bottom, {520, 172}},
        // ... and kept inside the screen at its right end.
        Layout{"bottomBarRightEnd", QRect(0, 0, 1280, 772), {1265, 786}, Edge::bottom, {920, 172}},
        // A top bar of 28 with a window manager's work area: just below the bar.
        Layout{"topBar", QRect(0, 28, 1280, 772), {1150, 14}, Edge::top, {920, 29}},
        // A top bar and no window manager (no work area): below the bar that the pointer is in
        // the middle of, never over the icon.
        Layout{"topBarNoWorkArea", QRect(), {1150, 14}, Edge::top, {920, 29}},
        Layout{"bottomBarNoWorkArea", QRect(), {600, 786}, Edge::bottom, {420, 173}},
        // Bars at the top and the bottom: the one the pointer is in.
        Layout{"bothBarsBottom", QRect(0, 28, 1280, 744), {900, 786}, Edge::bottom, {720, 172}},
        Layout{"bothBarsTop", QRect(0, 28, 1280, 744), {900, 14}, Edge::top, {720, 29}},
        // A dock on the left: beside it, level with the pointer.
        Layout{"leftDock", QRect(48, 0, 1232, 800), {24, 400}, Edge::left, {49, 100}},
        Layout{"rightDock", QRect(0, 0, 1232, 800), {1256, 100}, Edge::right, {872, 0}}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(PanelPlacementTest, AnXEmbedIconAnchorsThePanelOnTheTraysSide) {
    const QRect topRightIcon(1257, 1, 22, 26);
    EXPECT_EQ(PanelPlacement::panelPosition(topRightIcon, kPanel, kScreen, kScreen),
              QPoint(920, 27));
    const QRect bottomIcon(1000, 773, 22, 26);
    EXPECT_EQ(PanelPlacement::panelPosition(bottomIcon, kPanel, kScreen, QRect(0, 0, 1280, 772)),
              QPoint(830, 172));
}

TEST(PanelPlacementTest, AWindowStaysInsideTheWorkArea) {
    const QRect available(0, 0, 1280, 772);
    // Where xfwm4 put the window: its bottom rows behind the taskbar.
    EXPECT_EQ(PanelPlacement::keptInside(QRect(40, 192, 360, 600), available), QPoint(40, 172));
    EXPECT_EQ(PanelPlacement::keptInside(QRect(-30, -5, 360, 600), available), QPoint(0, 0));
    // Taller than the work area: its top stays on screen.
    EXPECT_EQ(PanelPlacement::keptInside(QRect(100, 100, 360, 900), available), QPoint(100, 0));
}

TEST(PanelPlacementTest, AWindowBesideThePanelGoesRightOrElseLeft) {
    const QRect available(0, 0, 1280, 772);
    const QSize system(330, 430);
    EXPECT_EQ(PanelPlacement::besidePanel(QRect(40, 40, 360, 600), system, available),
              QPoint(416, 40));
    // A panel at the right end of the screen: to its left.
    EXPECT_EQ(PanelPlacement::besidePanel(QRect(920, 172, 360, 600), system, available),
              QPoint(574, 172));
    // Low on the screen: level with the panel as far as the work area allows.
    EXPECT_EQ(PanelPlacement::besidePanel(QRect(40, 500, 360, 272), system, available),
              QPoint(416, 342));
}

}  // namespace
}  // namespace tavrin::ui
