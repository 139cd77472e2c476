/*
 * Starts the Qt application, joins the mixer's model and panel to a simulated audio machine, and
 * runs the event loop until a terminate request ends it. The order of the setup matters: the
 * single-instance claim comes first, then the main executor and the machine, and only then the
 * delegate, whose model the mixer object wraps for the panel. Quit events, termination signals,
 * the end of the session, the mixer and the panel all lead to the same terminate call on the
 * application object, which holds the callback that leaves the loop. The process then ends without
 * destroying the objects of main.
 */
#include "ui/TavrinApp.h"

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "model/MixerViewModel.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Workspace.h"
#include "platform/concurrency/Runtime.h"
#include "platform/foundation/Bundle.h"
#include "simulator/DemoScene.h"
#include "simulator/Machine.h"
#include "simulator/PermissionStore.h"
#include "ui/AppDelegate.h"
#include "ui/DesktopWorkspace.h"
#include "ui/ImageProviders.h"
#include "ui/MixerObject.h"
#include "ui/PanelHost.h"
#include "ui/QtMainExecutor.h"
#include "ui/SingleInstance.h"
#include "ui/TerminationSignals.h"
#include "ui/demo/SimulatedSystem.h"

namespace tavrin::ui::TavrinApp {
namespace {

// Where the installed icons live: the application's resources.
constexpr const char* kIconDirectory = ":/tavrin/icons";

// A terminate request that Qt itself raises (QCoreApplication::quit, a Quit event) goes through
// the application object like any other.
class QuitRouter final : public QObject {
  public:
    explicit QuitRouter(appkit::Application& application) : application_(application) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter installed on the application object sees the events of other objects too, hence
        // the comparison with qApp. Returning true stops the Quit event here, so Qt does not leave
        // the loop on its own and the terminate call decides what happens.
        if (watched == qApp && event->type() == QEvent::Quit) {
            application_.terminate();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    // A reference, not owned: the application object must outlive this filter, which is why main
    // declares it first.
    appkit::Application& application_;
};

// Delegates are items of the visual tree, not QObject children of the root.
QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    // Walks the tree depth first, so a match comes before the matches nested beneath it. The root
    // itself is not tested.
    QList<QQuickItem*> found;
    for (auto* child : root->childItems()) {
        if (child->objectName() == name) found.append(child);
        found.append(itemsNamed(child, name));
    }
    return found;
}

QJsonObject rectJson(const QRect& rect) {
    return {{"x", rect.x()}, {"y", rect.y()}, {"width", rect.width()}, {"height", rect.height()}};
}

// The simulated machine's state and the panel's controls, one JSON line at a time, for the
// desktop test; written only when TAVRIN_DEMO_REPORT names a file.
class DemoReport final : public QObject {
  public:
    DemoReport(const QString& path, simulator::DemoScene& scene, PanelHost& host)
        : file_(path), scene_(scene), host_(host) {
        // Truncating drops the lines of an earlier run. If the file cannot be opened, the timer
        // still runs but each write returns at once.
        file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
        connect(&timer_, &QTimer::timeout, this, [this] { write(false); });
        // Five lines a second. The timer fires in the event loop of the thread that made this
        // object, the one the QML items live on, so write can read them directly.
        timer_.start(200);
    }

    // The argument is false on timer ticks and true for the single line main writes after the loop
    // has ended, which lets a reader recognise a run that finished.
    void write(bool final) {
        if (!file_.isOpen()) return;
        const auto shot = scene_.snapshot();
        QJsonObject devices;
        for (const auto& device : shot.devices) {
            devices[QString::fromStdString(device.uid)] =
                QJsonObject{{"rms", device.rms}, {"cycles", static_cast<qint64>(device.cycles)}};
        }
        QJsonArray sliders;
        auto& view = host_.view();
        // A hidden panel, or one whose QML has no root object, is reported with an empty slider
        // list; the line is still written.
        if (view.isVisible() && view.rootObject()) {
            for (auto* slider : itemsNamed(view.rootObject(), QStringLiteral("volumeSlider"))) {
                QString key;
                // The slider itself does not name its channel, so the search climbs its parents
                // until one has a "ch" object with a non-empty key. If none has, the slider is
                // still listed, with an empty key.
                for (auto* item = slider->parentItem(); item && key.isEmpty();
                     item = item->parentItem()) {
                    if (auto* channel = item->property("ch").value<QObject*>()) {
                        key = channel->property("key").toString();
                    }
                }
                // An item's own position is relative to its parent; mapping its corner gives
                // screen coordinates.
                const QPointF origin = slider->mapToGlobal(QPointF(0, 0));
                sliders.append(
                    QJsonObject{{"key", key},
                                {"rect", rectJson(QRectF(origin, slider->size()).toRect())},
                                {"value", slider->property("value").toDouble()}});
            }
        }
        QJsonObject line{
            {"final", final},
            {"devices", devices},
            {"taps", static_cast<qint64>(shot.taps)},
            {"aggregates", static_cast<qint64>(shot.aggregates)},
            {"ioProcs", static_cast<qint64>(shot.ioProcs)},
            {"processesMutedByTap", static_cast<qint64>(shot.processesMutedByTap)},
            {"panelVisible", view.isVisible()},
            {"panel", rectJson(view.geometry())},
            {"tray", rectJson(host_.trayIcon() ? host_.trayIcon()->geometry() : QRect())},
            {"sliders", sliders}};
        // Compact JSON contains no line breaks, so each record stays on exactly one line.
        file_.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        // Hands the line to the system at once, so a reader sees it without delay and nothing is
        // left in the buffer when main ends by _exit, which runs no destructor.
        file_.flush();
    }

  private:
    QFile file_;
    simulator::DemoScene& scene_;
    PanelHost& host_;
    QTimer timer_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    // The program goes on with no window open; without this, closing the last one would make Qt
    // quit.
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    // When the claim fails, the process leaves with status 0 before any audio state is built.
    // Otherwise the object stays alive, and its showRequested signal is connected once the panel
    // exists.
    SingleInstance instance(QStringLiteral("app.tavrin.Tavrin"));
    if (!instance.claim()) return 0;

    // Comes before the machine, the delegate and the model, so that the executor is in place when
    // they are built.
    concurrency::setMainExecutor(std::make_shared<QtMainExecutor>());

    // The simulated audio machine: devices render on their own clock threads.
    simulator::Machine machine;
    machine.install();
    simulator::PermissionStore::shared().reset();
    simulator::PermissionStore::shared().setPreflight(2);
    simulator::DemoScene scene(machine, kIconDirectory);
    scene.populate();
    SimulatedSystem system(scene);

    DesktopWorkspace workspace(std::string(kIconDirectory) + "/app.generic.svg");
    // Takes the address of a local object. It stays valid for the rest of the process because main
    // ends by _exit and does not return from here on.
    appkit::Workspace::install(&workspace);
    // invokeMethod runs the call on the thread that owns the system object: directly if already
    // there, queued otherwise. The handler can therefore be called from another thread without
    // touching the window there.
    workspace.setSchemeHandler("x-apple.systempreferences", [&system](const foundation::URL&) {
        QMetaObject::invokeMethod(&system, [&system] { system.showPrivacySettings(); });
    });

    AppDelegate delegate;
    // The callback uses exit and not quit: quit would raise a Quit event, which QuitRouter would
    // turn into another terminate request.
    appkit::Application application(delegate, [] { QCoreApplication::exit(0); });
    QuitRouter quitRouter(application);
    qt.installEventFilter(&quitRouter);
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminateRequested, &qt,
                     [&application] { application.terminate(); });
    QObject::connect(&qt, &QGuiApplication::commitDataRequest, &qt,
                     [&application](QSessionManager&) { application.terminate(); });

    MixerObject mixer(delegate.model(), {foundation::Bundle::main().string("TavrinSupportURL"),
                                         [&application] { application.terminate(); }});

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The engine takes ownership of the providers. The names are the host part of the image
    // sources, so "appicon" must match what appIconSource builds.
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    engine.addImageProvider(QStringLiteral("appicon"), new AppIconImageProvider);
    PanelHost host(engine, mixer, PanelHost::modeForDesktop(),
                   [&application] { application.terminate(); });
    QObject::connect(&instance, &SingleInstance::showRequested, &host, &PanelHost::showPanel);

    system.controlWindow().move(40, 80);
    system.controlWindow().show();

    std::unique_ptr<DemoReport> report;
    // Unset and empty both mean no report. It is created last because it keeps references to the
    // scene and the panel host.
    if (auto path = qEnvironmentVariable("TAVRIN_DEMO_REPORT"); !path.isEmpty()) {
        report = std::make_unique<DemoReport>(path, scene, host);
    }

    const int status = qt.exec();
    // The model's teardown has returned: every session is gone but those whose restoration the
    // engine still retries, which end with the process.
    if (report) report->write(true);
    // _exit does not flush the stdio buffers, so pending output would be lost without this; a null
    // argument flushes every open output stream.
    std::fflush(nullptr);
    // Engine threads may still run a retry; ending here keeps them from meeting destroyed objects.
    ::_exit(status);
}

}  // namespace tavrin::ui::TavrinApp
