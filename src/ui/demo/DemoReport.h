#pragma once
// For the desktop test: the simulated machine's state and where the panel's controls are, one
// JSON line every 200 ms and a last one after the quit teardown. Written only when the
// environment names a file (TAVRIN_DEMO_REPORT); the application does not read it otherwise.

#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QQuickView>
#include <QSystemTrayIcon>
#include <QTimer>

#include "simulator/DemoScene.h"

namespace tavrin::ui {

class DemoReport final : public QObject {
  public:
    DemoReport(const QString& path, simulator::DemoScene& scene, QQuickView& panel,
               QSystemTrayIcon* tray);

    // `final`: the line written after the teardown.
    void write(bool final);
    // A field of the application's own, in every line from now on.
    void setField(const QString& name, const QJsonValue& value);

  private:
    QFile file_;
    QJsonObject fields_;
    simulator::DemoScene& scene_;
    QQuickView& panel_;
    QSystemTrayIcon* tray_;
    QTimer timer_;
};

}  // namespace tavrin::ui
