// The panel's window over a model on the simulated machine, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QScreen>
#include <QTest>

#include "support/ModelFixture.h"
#include "ui/adapters/ImageProviders.h"
#include "ui/adapters/MixerObject.h"
#include "ui/app/PanelHost.h"

// Fontconfig keeps its configuration for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its name, so it needs C linkage and exactly this
    // signature.
    return "leak:libfontconfig.so\n";
}

namespace tavrin::ui {
namespace {

using model::Access;

// A process can have only one QApplication, so the first call builds it and later tests share it.
// It is never deleted.
QApplication& application() {
    // QApplication keeps references to argc and argv for as long as it lives, so they have to be
    // static too.
    static int argc = 1;
    static char name[] = "tavrin_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The platform is chosen while the application is constructed; set any later, this
        // variable would have no effect.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The order of the members matters. The application comes before anything of Qt Quick, and the
// engine comes after the mixer so that it is destroyed first, while the object its QML uses still
// exists. Hosts belong to the tests and end before the fixture does.
class PanelHostTest : public model::ModelTest {
  protected:
    PanelHostTest() { preparePanelEngine(engine); }

    // A quit request only counts, so tests can tell a window that hides from one that ends the
    // program.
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

    // The second round shows that polling starts again after it was stopped once.
    for (int round = 0; round < 2; ++round) {
        panel->toggle();
        runtime.runUntilIdle();
        EXPECT_TRUE(panel->view().isVisible());
        EXPECT_TRUE(Access::monitorTask(*model));
        EXPECT_TRUE(polling()) << "round " << round;
        panel->toggle();
        EXPECT_FALSE(panel->view().isVisible());
        // The runtime has not run since the toggle, so hiding must stop the polling within the
        // call.
        EXPECT_FALSE(polling()) << "round " << round;
    }
}

// A granted panel in the tray with one playing application's row.
class PanelWithARowTest : public PanelHostTest {
  protected:
    // The application and the permission are in place before the panel shows, so the first pass
    // can already make the row. A fatal failure here keeps the test's body from running, which
    // relies on the panel and its row.
    void SetUp() override {
        addApp(501, "app.test.player", "Player");
        simulator::PermissionStore::shared().setPreflight(0);
        panel = host(PanelHost::Mode::tray);
        panel->showPanel();
        runtime.runUntilIdle();
        // Keys go to the active window's focused control, as on a desktop.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel->view()));
        ASSERT_TRUE(channel("app.test.player"));
        ASSERT_TRUE(item("routingChip")) << "no row on the panel";
    }

    // The panel's item of that name; delegates are found through the visual tree only.
    QQuickItem* item(const QString& name, QQuickItem* from = nullptr) {
        // Without a starting item the search begins at the root. It goes depth first and returns
        // the first match, so with several rows it would find the item of the first.
        if (!from) from = panel->view().rootObject();
        for (QQuickItem* child : from->childItems()) {
            if (child->objectName() == name) return child;
            if (QQuickItem* found = item(name, child)) return found;
        }
        return nullptr;
    }
    QObject* routingMenu() {
        // The chip's content sits in its item property. The menu is then searched for among that
        // content's QObject children, not its visual ones.
        auto* chip = item("routingChip")->property("item").value<QQuickItem*>();
        return chip->findChild<QObject*>(QStringLiteral("routingMenu"));
    }
    bool menuOpen() { return routingMenu()->property("visible").toBool(); }
    QString focused() {
        // Without a focused item the name is empty, so tests can compare it without a null check.
        QQuickItem* focus = panel->view().activeFocusItem();
        return focus ? focus->objectName() : QString();
    }
    void press(Qt::Key key) { QTest::keyClick(&panel->view(), key); }

    // Declared in the derived class, so it is destroyed before the engine and the mixer it was
    // given.
    std::unique_ptr<PanelHost> panel;
};

TEST_F(PanelWithARowTest, EscapeInTheRoutingMenuClosesOnlyTheMenu) {
    // Emits the button's signal directly, so the test does not depend on where the chip lies.
    QMetaObject::invokeMethod(item("routingChip")->property("item").value<QObject*>(), "clicked");
    ASSERT_TRUE(menuOpen());
    // The open menu takes the first Escape; only the second one reaches the panel.
    press(Qt::Key_Escape);
    EXPECT_FALSE(menuOpen());
    EXPECT_TRUE(panel->view().isVisible());
    press(Qt::Key_Escape);
    EXPECT_FALSE(panel->view().isVisible());
}

TEST_F(PanelWithARowTest, APanelThatHidesClosesItsMenu) {
    QMetaObject::invokeMethod(item("routingChip")->property("item").value<QObject*>(), "clicked");
    ASSERT_TRUE(menuOpen());
    panel->toggle();
    // Hidden and shown again: the menu must not come back with the panel.
    panel->toggle();
    EXPECT_TRUE(panel->view().isVisible());
    EXPECT_FALSE(menuOpen());
}

TEST_F(PanelWithARowTest, TabToARowsSliderAndThreeRightArrowsRaiseItsGainByThree) {
    const int before = channel("app.test.player")->gainPercent().get();
    // Ten tabs at most, so a slider that never takes the focus fails the check below instead of
    // looping forever.
    for (int tabs = 0; tabs < 10 && focused() != QLatin1String("volumeSlider"); ++tabs) {
        press(Qt::Key_Tab);
    }
    ASSERT_EQ(focused(), QLatin1String("volumeSlider"));
    for (int i = 0; i < 3; ++i) press(Qt::Key_Right);
    runtime.runUntilIdle();
    // Each arrow key is one step of 1, so three presses take a gain of 100 to 103.
    EXPECT_EQ(channel("app.test.player")->gainPercent().get(), before + 3);
}

TEST_F(PanelHostTest, EscapeHidesTheTrayPanelAndCloseNeverQuits) {
    auto panel = host(PanelHost::Mode::tray);
    panel->showPanel();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the window, the key needs no active window and no focused control.
    send(panel->view(), escape);
    EXPECT_FALSE(panel->view().isVisible());
    // Shown again first; otherwise the check after the close would pass because of the Escape.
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
    // Escape hides the panel only in tray mode. In window mode there is no icon to bring it back
    // with.
    EXPECT_TRUE(panel->view().isVisible());
    QCloseEvent close;
    send(panel->view(), close);
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(PanelHostTest, TheClickThatTookTheFocusDoesNotReopenThePanel) {
    // A tray that does not tell where its icon is (StatusNotifierItem; offscreen, none does).
    auto panel = host(PanelHost::Mode::tray);
    ASSERT_FALSE(panel->trayIcon()->geometry().isValid());
    // Without an icon position the pointer has to identify the click, so it stays at this point
    // until the test moves it.
    QCursor::setPos(700, 500);
    panel->toggle();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel->view()));

    // The press on the icon gives the focus to the desktop's panel first.
    QWindow elsewhere;
    elsewhere.show();
    elsewhere.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    // Losing the focus hides the panel, so the toggle that follows finds it hidden and would
    // normally show it.
    EXPECT_FALSE(panel->view().isVisible());
    // The pointer is still at (700, 500), so this toggle counts as the rest of the click that hid
    // the panel.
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
    // Shown before the tray goes, so the next change of mode starts from an open panel without a
    // frame.
    panel->toggle();
    EXPECT_TRUE(panel->view().isVisible());

    panel->setMode(PanelHost::Mode::window);
    EXPECT_EQ(panel->trayIcon(), nullptr);
    EXPECT_TRUE(panel->view().isVisible());
    EXPECT_FALSE(panel->view().flags().testFlag(Qt::FramelessWindowHint));
    const QRect available = panel->view().screen()->availableGeometry();
    // frameGeometry() includes the title bar and borders that the panel has gained as a window, so
    // these must fit on the screen too.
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
    // QRect::right() is the last column inside, x + width - 1: a panel 360 wide at x 440 ends at
    // 799, which still fits a screen of 800.
    EXPECT_LE(placed.right(), available.right());
}

}  // namespace
}  // namespace tavrin::ui
