// The panel's window over a model on the simulated machine, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QScreen>
#include <QTest>

#include "support/ModelFixture.h"
#include "ui/adapters/ImageProviders.h"
#include "ui/adapters/MixerObject.h"
#include "ui/app/PanelHost.h"

// Fontconfig keeps its configuration for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace tavrin::ui {
namespace {

using model::Access;

QApplication& application() {
    static int argc = 1;
    static char name[] = "tavrin_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

class PanelHostTest : public model::ModelTest {
  protected:
    PanelHostTest() { preparePanelEngine(engine); }

    std::unique_ptr<PanelHost> host(PanelHost::Mode mode) {
        return std::make_unique<PanelHost>(engine, mixer, mode, [this] { ++quitRequests; });
    }
    bool polling() { return static_cast<bool>(Access::pollTask(*model)); }
    void send(QQuickView& view, QEvent& event) { QCoreApplication::sendEvent(&view, &event); }

    QApplication& qt = application();  // before the engine
    MixerObject mixer{model, {}};
    QQmlEngine engine;
    int quitRequests = 0;
};

TEST_F(PanelHostTest, ShowingStartsTheModelsWorkAndHidingStopsItsPollingEveryTime) {
    auto panel = host(PanelHost::Mode::tray);
    EXPECT_FALSE(panel->view().isVisible());
    EXPECT_FALSE(Access::monitorTask(*model));  // nothing runs before the first showing

    for (int round = 0; round < 2; ++round) {
        panel->toggle();
        runtime.runUntilIdle();
        EXPECT_TRUE(panel->view().isVisible());
        EXPECT_TRUE(Access::monitorTask(*model));
        EXPECT_TRUE(polling()) << "round " << round;
        panel->toggle();
        EXPECT_FALSE(panel->view().isVisible());
        EXPECT_FALSE(polling()) << "round " << round;
    }
}

TEST_F(PanelHostTest, EscapeHidesTheTrayPanelAndCloseNeverQuits) {
    auto panel = host(PanelHost::Mode::tray);
    panel->showPanel();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    send(panel->view(), escape);
    EXPECT_FALSE(panel->view().isVisible());
    panel->showPanel();
    QCloseEvent close;
    send(panel->view(), close);
    EXPECT_FALSE(panel->view().isVisible());
    EXPECT_EQ(quitRequests, 0);
}

TEST_F(PanelHostTest, WithoutATrayThePanelIsAWindowFromTheStartAndClosingItQuits) {
    auto panel = host(PanelHost::Mode::window);
    EXPECT_TRUE(panel->view().isVisible());
    EXPECT_EQ(panel->trayIcon(), nullptr);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    send(panel->view(), escape);
    EXPECT_TRUE(panel->view().isVisible());
    QCloseEvent close;
    send(panel->view(), close);
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(PanelHostTest, TheClickThatTookTheFocusDoesNotReopenThePanel) {
    // A tray that does not tell where its icon is (StatusNotifierItem; offscreen, none does).
    auto panel = host(PanelHost::Mode::tray);
    ASSERT_FALSE(panel->trayIcon()->geometry().isValid());
    QCursor::setPos(700, 500);
    panel->toggle();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel->view()));

    // The press on the icon gives the focus to the desktop's panel first.
    QWindow elsewhere;
    elsewhere.show();
    elsewhere.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    EXPECT_FALSE(panel->view().isVisible());
    panel->toggle();
    EXPECT_FALSE(panel->view().isVisible()) << "the click on the icon opened the panel again";

    // A click after the pointer moved opens it.
    QCursor::setPos(740, 500);
    panel->toggle();
    EXPECT_TRUE(panel->view().isVisible());
}

TEST_F(PanelHostTest, ATrayThatComesTakesThePanelAndOneThatGoesGivesItBackAsAWindow) {
    auto panel = host(PanelHost::Mode::window);
    ASSERT_TRUE(panel->view().isVisible());
    panel->setMode(PanelHost::Mode::tray);
    EXPECT_FALSE(panel->view().isVisible());
    ASSERT_NE(panel->trayIcon(), nullptr);
    EXPECT_TRUE(panel->trayIcon()->isVisible());
    EXPECT_TRUE(panel->view().flags().testFlag(Qt::FramelessWindowHint));
    panel->toggle();
    EXPECT_TRUE(panel->view().isVisible());

    panel->setMode(PanelHost::Mode::window);
    EXPECT_EQ(panel->trayIcon(), nullptr);
    EXPECT_TRUE(panel->view().isVisible());
    EXPECT_FALSE(panel->view().flags().testFlag(Qt::FramelessWindowHint));
    const QRect available = panel->view().screen()->availableGeometry();
    EXPECT_TRUE(available.contains(panel->view().frameGeometry()));
    // Closing the window quits again.
    QCloseEvent close;
    send(panel->view(), close);
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(PanelHostTest, ThePanelStaysInsideTheScreen) {
    auto panel = host(PanelHost::Mode::tray);
    panel->showPanel();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect placed = panel->view().geometry();
    EXPECT_EQ(placed.width(), 360);
    EXPECT_TRUE(available.contains(placed.topLeft())) << placed.x() << "," << placed.y();
    EXPECT_LE(placed.right(), available.right());
}

}  // namespace
}  // namespace tavrin::ui
