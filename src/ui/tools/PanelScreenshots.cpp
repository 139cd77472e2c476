// Draws the panel's main states from the real views over the model on the demo scene and writes
// them as PNG files: tavrin_panel_screenshots <output directory>. Runs offscreen.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QThread>
#include <cstdio>
#include <functional>
#include <memory>

#include "model/ChannelState.h"
#include "model/MixerViewModel.h"
#include "platform/appkit/Workspace.h"
#include "platform/concurrency/Runtime.h"
#include "platform/foundation/UserDefaults.h"
#include "simulator/DemoScene.h"
#include "simulator/Machine.h"
#include "simulator/PermissionStore.h"
#include "ui/app/DesktopWorkspace.h"
#include "ui/adapters/ImageProviders.h"
#include "ui/adapters/MixerObject.h"
#include "ui/app/QtMainExecutor.h"

namespace {

using namespace tavrin;

// Runs the event loop while it waits, so that queued work on this thread can make the condition
// true. The condition is tested before the clock, so one that already holds succeeds at once. A
// pass handles events for up to about 20 ms and sleeps 10 ms, so a timeout can be noticed a little
// late.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

void settle(int ms = 400) {
    // The condition never holds, so the full time passes with events handled, and the result says
    // nothing.
    waitUntil([] { return false; }, ms);
}

// Gives null when no row has the key. Rows can come and go while events run, so look a row up
// again after a wait instead of keeping it.
std::shared_ptr<model::ChannelState> channel(model::MixerViewModel& mixer, const std::string& key) {
    for (const auto& ch : mixer.channels().get()) {
        if (ch->stableKey() == key) return ch;
    }
    return nullptr;
}

// Searches the visual tree depth first, each child before its own children, and returns the first
// match. `root` must not be null and is not tested itself.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    for (auto* child : root->childItems()) {
        if (child->objectName() == name) return child;
        if (auto* found = findItem(child, name)) return found;
    }
    return nullptr;
}

QPalette darkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    dark.setColor(QPalette::WindowText, QColor(0xea, 0xea, 0xec));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    dark.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
    dark.setColor(QPalette::Text, QColor(0xea, 0xea, 0xec));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    dark.setColor(QPalette::ButtonText, QColor(0xea, 0xea, 0xec));
    dark.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x5a));
    dark.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    dark.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4e));
    // setColor() without a group sets all groups, so the disabled colours have to come after the
    // general ones or they would be overwritten.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x84));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x84));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x84));
    return dark;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which loads its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Has to be chosen before the first Quick window is rendered; the software renderer needs no
    // GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication qt(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    // Checked after the QApplication is made, which takes Qt's own options out of argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    // A first run: user defaults of its own, the permission not asked yet.
    const QString defaults = QDir::temp().filePath(QStringLiteral("tavrin-screenshots-defaults.json"));
    // A file left by an interrupted run would bring old settings into the first-run picture.
    QFile::remove(defaults);
    foundation::UserDefaults::setStandard(
        std::make_shared<foundation::UserDefaults>(defaults.toStdString()));
    concurrency::setMainExecutor(std::make_shared<ui::QtMainExecutor>());
    simulator::Machine machine;
    machine.install();
    auto& permission = simulator::PermissionStore::shared();
    permission.reset();
    // 2 stands for not asked yet, 0 below for allowed.
    permission.setPreflight(2);
    simulator::DemoScene scene(machine, ":/tavrin/icons");
    scene.populate();
    ui::DesktopWorkspace workspace(":/tavrin/icons/app.generic.svg");
    appkit::Workspace::install(&workspace);

    auto model = model::MixerViewModel::create();
    ui::MixerObject mixer(model, {std::string("https://tavrin.app/support"), [] {}});
    // Locals end in reverse order: the view goes before the engine, and both go before the mixer
    // object that the QML uses.
    QQmlEngine engine;
    ui::preparePanelEngine(engine);
    QQuickView view(&engine, nullptr);
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    // Set before setSource(), which creates the root object and gives it these properties as it
    // does so.
    view.setInitialProperties({{"model", QVariant::fromValue(static_cast<QObject*>(&mixer))}});
    view.setSource(QUrl(QString::fromLatin1(ui::kRootPanelUrl)));
    view.show();

    int failures = 0;
    auto shoot = [&](const char* name) {
        // Lets pending updates and animations finish before the window is grabbed.
        settle();
        const QString path = out.filePath(QString::fromLatin1(name) + ".png");
        // A picture that cannot be saved is counted and the run goes on, so the others are still
        // written. The count decides the exit code.
        if (!view.grabWindow().save(path)) ++failures;
        std::printf("%s\n", qPrintable(path));
    };
    // A state that is not reached in time is named on stderr and counted, but its picture is still
    // taken, which helps to see what was there instead.
    auto expect = [&](bool reached, const char* what) {
        if (!reached) {
            std::fprintf(stderr, "not reached: %s\n", what);
            ++failures;
        }
    };

    mixer.onAppear();
    expect(waitUntil([&] { return model->channels().get().size() >= 5; }), "rows before the grant");
    shoot("first-run");

    // The panel is closed and opened again after the grant; the wait then asks for the permission,
    // the row and its activity together, so the picture shows none of them half done.
    permission.setPreflight(0);
    mixer.onDisappear();
    mixer.onAppear();
    expect(waitUntil([&] {
               auto groove = channel(*model, "app.demo.groove");
               return model->permissionGranted().get() && groove && groove->active().get();
           }),
           "granted with rows");
    shoot("granted");

    model->toggleMute(channel(*model, "app.demo.groove"));
    model->setGain(160, channel(*model, "app.demo.meet"));
    shoot("muted-and-boosted");

    // An idle row, and a row whose tap could not be built.
    scene.stop(2);  // the podcast player
    // Stopped so that it can be started again below with the failure in place.
    scene.stop(3);  // synth-cli
    expect(waitUntil([&] { return !channel(*model, "app.demo.castradio")->isPlaying().get(); }),
           "an idle row");
    // Armed before the start, since a tap built earlier would not meet the failure.
    machine.failCall(simulator::Call::CreateProcessTap, 0x6e6f7065, 1);  // 'nope'
    scene.start(3);
    expect(waitUntil([&] {
               auto synth = channel(*model, "pid 4401");
               return synth && synth->isPlaying().get() && synth->lastError().get().has_value();
           }),
           "an error row");
    shoot("idle-and-error");

    // A routed row: its device carries the check mark, and the titles still line up.
    model->setOutput(std::string("demo.headphones"), channel(*model, "app.demo.groove"));
    // The name belongs to a loader, so the chip is read from its `item`. The menu is a popup and
    // not an item of the visual tree, so it is looked for among the chip's QObject children.
    if (auto* loader = findItem(view.rootObject(), QStringLiteral("routingChip"))) {
        auto* chip = loader->property("item").value<QObject*>();
        if (auto* menu = chip ? chip->findChild<QObject*>(QStringLiteral("routingMenu")) : nullptr) {
            // Moves the menu down by the chip's height, so a chip 24 high gives y = 24 and stays
            // uncovered.
            menu->setProperty("y", chip->property("height"));
            QMetaObject::invokeMethod(menu, "open");
        }
    }
    shoot("routing-menu");
    // Escape goes to the view as a key press to close the menu before the dark picture.
    QMetaObject::invokeMethod(view.rootObject(), [&] {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &escape);
    });
    settle();

    QApplication::setPalette(darkPalette());
    // A Quick window's background does not follow the application palette, so it is set
    // separately.
    view.setColor(darkPalette().color(QPalette::Window));
    shoot("dark");

    mixer.onDisappear();
    bool done = false;
    // The teardown is a coroutine on the main executor, so it is only started here; waitUntil()
    // keeps the event loop running until it sets `done`.
    concurrency::Task::start(concurrency::mainExecutor(), [&]() -> concurrency::Async<void> {
        co_await model->teardownForQuit();
        done = true;
    });
    expect(waitUntil([&] { return done; }), "the teardown");
    // The simulated clocks run until the wait for the teardown is over.
    scene.stopClocks();
    QFile::remove(defaults);
    // 0 when all went well, 1 when a state was missed or a picture not saved; wrong usage gave 2
    // above.
    return failures == 0 ? 0 : 1;
}
