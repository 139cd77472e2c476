#include "ui/app/TavrinApp.h"

#include <unistd.h>

#include <QApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QSessionManager>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include "model/MixerViewModel.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Workspace.h"
#include "platform/concurrency/Runtime.h"
#include "platform/foundation/Bundle.h"
#include "platform/updater/Installation.h"
#include "simulator/DemoScene.h"
#include "simulator/Machine.h"
#include "simulator/PermissionDecisionFile.h"
#include "simulator/PermissionStore.h"
#include "ui/adapters/ImageProviders.h"
#include "ui/adapters/MixerObject.h"
#include "ui/app/AppDelegate.h"
#include "ui/app/DesktopWorkspace.h"
#include "ui/app/PanelHost.h"
#include "ui/app/PanelPlacement.h"
#include "ui/app/QtMainExecutor.h"
#include "ui/app/SingleInstance.h"
#include "ui/app/TerminationSignals.h"
#include "ui/app/TrayWatcher.h"
#include "ui/demo/DemoReport.h"
#include "ui/demo/QuitHold.h"
#include "ui/demo/SimulatedSystem.h"
#include "ui/update/StandardUpdateInterface.h"

namespace tavrin::ui::TavrinApp {
namespace {

// Where the installed icons live: the application's resources.
constexpr const char* kIconDirectory = ":/tavrin/icons";

// How many applications the demo scene plays: TAVRIN_DEMO_APPLICATIONS, from 0 to 100 (what
// scripts/measure-cost.sh varies); its named five when unset or not such a number.
std::size_t demoApplications() {
    constexpr unsigned kMost = 100;
    const QString setting = qEnvironmentVariable("TAVRIN_DEMO_APPLICATIONS");
    if (setting.isEmpty()) return simulator::DemoScene::kNamedApplications;
    bool isNumber = false;
    const unsigned count = setting.toUInt(&isNumber);
    if (isNumber && count <= kMost) return count;
    std::fprintf(stderr,
                 "tavrin: TAVRIN_DEMO_APPLICATIONS must be a number from 0 to %u, not "
                 "\"%s\"; the demo plays its %zu applications\n",
                 kMost, qPrintable(setting), simulator::DemoScene::kNamedApplications);
    return simulator::DemoScene::kNamedApplications;
}

// A terminate request that Qt itself raises (QCoreApplication::quit, a Quit event) goes through
// the application object like any other.
class QuitRouter final : public QObject {
  public:
    explicit QuitRouter(std::function<void()> quit) : quit_(std::move(quit)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::Quit) {
            quit_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> quit_;
};

// Every terminate request reaches the delegate through here; from the first one on, this copy no
// longer takes over a new start.
class QuittingDelegate final : public appkit::ApplicationDelegate {
  public:
    QuittingDelegate(AppDelegate& delegate, std::function<void()> quitting)
        : delegate_(delegate), quitting_(std::move(quitting)) {}

    appkit::TerminateReply applicationShouldTerminate(appkit::Application& application) override {
        quitting_();
        return delegate_.applicationShouldTerminate(application);
    }

  private:
    AppDelegate& delegate_;
    std::function<void()> quitting_;
};

// A Wayland client cannot place its windows, so there the panel could not open beside its tray
// icon: where XWayland is there, run through it, as many tray applications do. A platform that the
// user chose is kept.
void preferX11OnWayland() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        return;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
}

}  // namespace

int main(int argc, char** argv) {
    preferX11OnWayland();
    // The panel is small and redraws a few meters at a time: the software renderer draws it at a
    // fraction of the memory that an OpenGL context costs (70 MB against 170 MB resident here).
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    // Ties the windows to the installed desktop entry (its icon, on Wayland its app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("app.tavrin.Tavrin"));
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    // A relaunched update starts while the old copy still restores audio, however long that takes;
    // it must not find that copy and hand over to it.
    updater::waitForPredecessor();
    SingleInstance instance(QStringLiteral("app.tavrin.Tavrin"));
    switch (instance.claim()) {
        case SingleInstance::Claim::claimed:
            break;
        case SingleInstance::Claim::handedOver:
            return 0;
        case SingleInstance::Claim::unreachable:
            return 1;
    }
    if (const auto installation = updater::Installation::ofRunningExecutable()) {
        updater::recoverInterruptedUpdate(*installation);
    }

    concurrency::setMainExecutor(std::make_shared<QtMainExecutor>());

    // The simulated audio machine: devices render on their own clock threads.
    simulator::Machine machine;
    machine.install();
    simulator::PermissionStore::shared().reset();
    simulator::DemoScene scene(machine, kIconDirectory, demoApplications());
    scene.populate();
    SimulatedSystem system(scene, simulator::PermissionDecisionFile(
                                      simulator::PermissionDecisionFile::standardFile()));

    DesktopWorkspace workspace(std::string(kIconDirectory) + "/app.generic.svg");
    appkit::Workspace::install(&workspace);
    workspace.setSchemeHandler("x-apple.systempreferences", [&system](const foundation::URL&) {
        QMetaObject::invokeMethod(&system, [&system] { system.showPrivacySettings(); });
    });

    // Set once the application object exists: an update can only have started after that.
    appkit::Application* running = nullptr;
    installStandardUpdateInterface([&running] {
        if (running != nullptr) running->terminate();
    });

    std::unique_ptr<DemoReport> report;
    AppDelegate delegate;
    QuittingDelegate quittingDelegate(delegate, [&instance, &report] {
        instance.setQuitting();
        if (report) report->setField(QStringLiteral("quitting"), true);
    });
    appkit::Application application(quittingDelegate,
                                    heldByTheDemo([] { QCoreApplication::exit(0); }));
    running = &application;
    // Every terminate request goes this way: the update windows close with the panel.
    const auto quit = [&application] {
        closeUpdateWindows();
        application.terminate();
    };
    QuitRouter quitRouter(quit);
    qt.installEventFilter(&quitRouter);
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminateRequested, &qt, quit);
    QObject::connect(&qt, &QGuiApplication::commitDataRequest, &qt,
                     [quit](QSessionManager&) { quit(); });

    MixerObject mixer(delegate.model(),
                      {foundation::Bundle::main().string("TavrinSupportURL"), quit});

    QQmlEngine engine;
    preparePanelEngine(engine);
    TrayWatcher trayWatcher;
    PanelHost host(engine, mixer,
                   trayWatcher.isAvailable() ? PanelHost::Mode::tray : PanelHost::Mode::window,
                   quit);
    QObject::connect(&trayWatcher, &TrayWatcher::availableChanged, &host, [&host](bool tray) {
        host.setMode(tray ? PanelHost::Mode::tray : PanelHost::Mode::window);
    });
    // Shown beside the panel, so that neither hides the other; it takes no focus from the panel,
    // which hides when it loses the focus.
    QWidget& systemWindow = system.controlWindow();
    systemWindow.setAttribute(Qt::WA_ShowWithoutActivating);
    // Its size is known before it is first shown, or closed before it was ever laid out.
    systemWindow.adjustSize();
    const auto showSystemWindowBesidePanel = [&systemWindow, &host] {
        QScreen* screen = host.view().screen();
        if (!screen) return;
        systemWindow.move(PanelPlacement::besidePanel(host.view().frameGeometry(),
                                                      systemWindow.frameGeometry().size(),
                                                      screen->availableGeometry()));
        systemWindow.show();
    };

    QObject::connect(&host, &PanelHost::shownAsWindow, &systemWindow, [&] {
        if (systemWindow.isVisible()) showSystemWindowBesidePanel();
    });
    // A second start shows the panel and brings back the simulated system's window if it was
    // closed.
    QObject::connect(&instance, &SingleInstance::showRequested, &host, [&] {
        host.showPanel();
        showSystemWindowBesidePanel();
    });

    if (host.mode() == PanelHost::Mode::window) {
        showSystemWindowBesidePanel();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        systemWindow.move(screen->availableGeometry().topLeft() + QPoint(40, 80));
        systemWindow.show();
    }

    if (auto path = qEnvironmentVariable("TAVRIN_DEMO_REPORT"); !path.isEmpty()) {
        report = std::make_unique<DemoReport>(
            path, scene, system, host.view(),
            [&host]() -> const QSystemTrayIcon* { return host.trayIcon(); });
        QObject::connect(&instance, &SingleInstance::startHeldBack, report.get(),
                         [&report, held = 0]() mutable {
                             report->setField(QStringLiteral("heldStarts"), ++held);
                         });
    }

    const int status = qt.exec();
    // The model's teardown has returned: every session is gone but those whose restoration the
    // engine still retries, which end with the process.
    if (report) report->write(true);
    std::fflush(nullptr);
    // Engine threads may still run a retry; ending here keeps them from meeting destroyed objects.
    ::_exit(status);
}

}  // namespace tavrin::ui::TavrinApp
