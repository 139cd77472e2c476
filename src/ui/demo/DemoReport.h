#pragma once
// For the desktop test: the simulated machine's state and where the panel's controls and the
// simulated system's buttons are, one JSON line every 200 ms and a last one after the quit
// teardown. Written only when the
// environment names a file (TAVRIN_DEMO_REPORT); the application does not read it otherwise.

#include <QFile>
#include <QObject>
#include <QQuickView>
#include <QSystemTrayIcon>
#include <QTimer>

#include "simulator/DemoScene.h"
#include "ui/demo/SimulatedSystem.h"

namespace tavrin::ui {

class DemoReport final : public QObject {
  public:
    DemoReport(const QString& path, simulator::DemoScene& scene, SimulatedSystem& system,
               QQuickView& panel, QSystemTrayIcon* tray);

    // `final`: the line written after the teardown.
    void write(bool final);

  private:
    QFile file_;
    simulator::DemoScene& scene_;
    SimulatedSystem& system_;
    QQuickView& panel_;
    QSystemTrayIcon* tray_;
    QTimer timer_;
};

}  // namespace tavrin::ui
