#include "ui/demo/DemoReport.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>

#include "simulator/PermissionStore.h"

namespace tavrin::ui {
namespace {

constexpr int kIntervalMs = 200;

QJsonObject rectJson(const QRect& rect) {
    return {{"x", rect.x()}, {"y", rect.y()}, {"width", rect.width()}, {"height", rect.height()}};
}

// The controls a test drives; delegates are items of the visual tree, not QObject children.
void collectControls(QQuickItem* item, QJsonArray& controls) {
    static const QStringList names{"volumeSlider", "grantButton", "openSettingsButton",
                                   "quitButton", "permissionTitle"};
    for (auto* child : item->childItems()) {
        if (names.contains(child->objectName()) && child->isVisible()) {
            QString key;
            for (auto* up = child->parentItem(); up && key.isEmpty(); up = up->parentItem()) {
                if (auto* channel = up->property("ch").value<QObject*>()) {
                    key = channel->property("key").toString();
                }
            }
            const QPointF origin = child->mapToGlobal(QPointF(0, 0));
            controls.append(QJsonObject{{"name", child->objectName()},
                                        {"key", key},
                                        {"rect", rectJson(QRectF(origin, child->size()).toRect())},
                                        {"value", child->property("value").toDouble()},
                                        {"text", child->property("text").toString()},
                                        {"enabled", child->isEnabled()}});
        }
        collectControls(child, controls);
    }
}

// The named buttons of the simulated system's windows that are shown.
QJsonArray systemButtons(const SimulatedSystem& system) {
    QJsonArray buttons;
    for (QWidget* window : system.visibleWindows()) {
        for (auto* button : window->findChildren<QAbstractButton*>()) {
            if (button->objectName().isEmpty() || !button->isVisible()) continue;
            buttons.append(QJsonObject{
                {"window", window->windowTitle()},
                {"name", button->objectName()},
                {"text", button->text()},
                {"rect", rectJson(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()))},
                {"checked", button->isChecked()}});
        }
    }
    return buttons;
}

}  // namespace

DemoReport::DemoReport(const QString& path, simulator::DemoScene& scene, SimulatedSystem& system,
                       QQuickView& panel, QSystemTrayIcon* tray)
    : file_(path), scene_(scene), system_(system), panel_(panel), tray_(tray) {
    file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    connect(&timer_, &QTimer::timeout, this, [this] { write(false); });
    timer_.start(kIntervalMs);
}

void DemoReport::write(bool final) {
    if (!file_.isOpen()) return;
    const auto shot = scene_.snapshot();
    QJsonObject devices;
    for (const auto& device : shot.devices) {
        devices[QString::fromStdString(device.uid)] =
            QJsonObject{{"rms", device.rms}, {"cycles", static_cast<qint64>(device.cycles)}};
    }
    QJsonArray controls;
    if (panel_.isVisible() && panel_.rootObject()) collectControls(panel_.rootObject(), controls);
    const QJsonObject line{
        {"final", final},
        {"devices", devices},
        {"taps", static_cast<qint64>(shot.taps)},
        {"aggregates", static_cast<qint64>(shot.aggregates)},
        {"ioProcs", static_cast<qint64>(shot.ioProcs)},
        {"processesMutedByTap", static_cast<qint64>(shot.processesMutedByTap)},
        {"panelVisible", panel_.isVisible()},
        {"panel", rectJson(panel_.geometry())},
        {"tray", rectJson(tray_ ? tray_->geometry() : QRect())},
        {"controls", controls},
        {"system", systemButtons(system_)},
        {"simulatedPermission", simulator::PermissionStore::shared().preflight()}};
    file_.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    file_.flush();
}

}  // namespace tavrin::ui
