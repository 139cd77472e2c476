#pragma once
// For the desktop test: the simulated machine's state, where the panel, its controls, the tray icon
// and the "Simulated system" window are and which buttons the simulated system's windows show, one
// JSON line every 200 ms and a last one after the quit teardown. Written only when the environment
// names a file (TAVRIN_DEMO_REPORT); the application does not read it otherwise.

#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QQuickView>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

#include "simulator/DemoScene.h"
#include "ui/demo/SimulatedSystem.h"

namespace tavrin::ui {

class DemoReport final : public QObject {
  public:
    // `trayIcon` gives the panel's tray icon, null while the panel is a window.
    DemoReport(const QString& path, simulator::DemoScene& scene, SimulatedSystem& system,
               QQuickView& panel, std::function<const QSystemTrayIcon*()> trayIcon);

    // `final`: the line written after the teardown.
    void write(bool final);
    // A field of the application's own, in every line from now on.
    void setField(const QString& name, const QJsonValue& value);

  private:
    QFile file_;
    QJsonObject fields_;
    simulator::DemoScene& scene_;
    SimulatedSystem& system_;
    QQuickView& panel_;
    std::function<const QSystemTrayIcon*()> trayIcon_;
    QTimer timer_;
};

}  // namespace tavrin::ui
