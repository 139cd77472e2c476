/*
 * Samples the simulated machine, the panel and the simulated system's windows on a timer and
 * writes each sample as one compact JSON object per line. The constructor empties the file and
 * starts the timer, whose ticks write lines with `final` false; the last line takes a call from
 * outside. Each line is gathered afresh, and the fields kept by setField() are laid over it at the
 * end. The scene, the system and the panel are held by reference and must outlive the report.
 */
#include "ui/demo/DemoReport.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QScreen>

#include "simulator/PermissionStore.h"

namespace tavrin::ui {
namespace {

constexpr int kIntervalMs = 200;

QJsonObject rectJson(const QRect& rect) {
    return {{"x", rect.x()}, {"y", rect.y()}, {"width", rect.width()}, {"height", rect.height()}};
}

// The name a test knows an item by: its own, or for an open menu's item (in the window's
// overlay) its menu's.
QString controlName(const QQuickItem* item) {
    // The item of an open popup has no name of its own, but its QObject parent is the popup. Only
    // the routing menu is let through this way; other unnamed items stay unnamed and so out of the
    // report.
    if (item->objectName().isEmpty() && item->parent() &&
        item->parent()->objectName() == QLatin1String("routingMenu")) {
        return item->parent()->objectName();
    }
    return item->objectName();
}

// The controls a test drives; delegates are items of the visual tree, not QObject children.
void collectControls(QQuickItem* item, QJsonArray& controls) {
    static const QStringList names{"volumeSlider",   "grantButton", "openSettingsButton",
                                   "quitButton",     "routingChip", "routingMenu",
                                   "permissionTitle"};
    for (auto* child : item->childItems()) {
        if (names.contains(controlName(child)) && child->isVisible()) {
            QString key;
            // Climbs from the parent until a `ch` object gives a non-empty key, which tells apart
            // controls of the same name in different rows. A control outside such a row keeps an
            // empty key.
            for (auto* up = child->parentItem(); up && key.isEmpty(); up = up->parentItem()) {
                if (auto* channel = up->property("ch").value<QObject*>()) {
                    key = channel->property("key").toString();
                }
            }
            // Global coordinates, so that a test can point at the control without knowing where
            // the panel is.
            const QPointF origin = child->mapToGlobal(QPointF(0, 0));
            controls.append(QJsonObject{{"name", controlName(child)},
                                        {"key", key},
                                        {"rect", rectJson(QRectF(origin, child->size()).toRect())},
                                        {"value", child->property("value").toDouble()},
                                        {"text", child->property("text").toString()},
                                        {"enabled", child->isEnabled()}});
        }
        // Goes down whether or not the child was listed, since named controls can lie under
        // unnamed containers or inside one another.
        collectControls(child, controls);
    }
}

// The named buttons of the simulated system's windows that are shown.
QJsonArray systemButtons(const SimulatedSystem& system) {
    QJsonArray buttons;
    for (QWidget* window : system.visibleWindows()) {
        for (auto* button : window->findChildren<QAbstractButton*>()) {
            // isVisible() is also false for a button inside a hidden parent.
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
                       QQuickView& panel, std::function<const QSystemTrayIcon*()> trayIcon)
    : file_(path), scene_(scene), system_(system), panel_(panel), trayIcon_(std::move(trayIcon)) {
    // If the file cannot be opened, the timer still runs and write() returns at once on every
    // tick.
    file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    connect(&timer_, &QTimer::timeout, this, [this] { write(false); });
    timer_.start(kIntervalMs);
}

void DemoReport::write(bool final) {
    if (!file_.isOpen()) return;
    // Taken once, so that the device figures and the counts in a line come from the same snapshot.
    const auto shot = scene_.snapshot();
    QJsonObject devices;
    for (const auto& device : shot.devices) {
        devices[QString::fromStdString(device.uid)] =
            QJsonObject{{"rms", device.rms}, {"cycles", static_cast<qint64>(device.cycles)}};
    }
    // Asked again for every line, as the icon can be null at one time and not at another. The
    // function itself must not be empty: calling an empty std::function throws.
    const QSystemTrayIcon* tray = trayIcon_();
    QJsonArray controls;
    // A hidden panel reports an empty list of controls.
    if (panel_.isVisible()) collectControls(panel_.contentItem(), controls);
    QJsonObject line{
        {"final", final},
        {"devices", devices},
        {"taps", static_cast<qint64>(shot.taps)},
        {"aggregates", static_cast<qint64>(shot.aggregates)},
        {"ioProcs", static_cast<qint64>(shot.ioProcs)},
        {"processesMutedByTap", static_cast<qint64>(shot.processesMutedByTap)},
        {"panelVisible", panel_.isVisible()},
        {"panelActive", panel_.isActive()},
        {"panel", rectJson(panel_.geometry())},
        {"panelFrame", rectJson(panel_.frameGeometry())},
        {"panelWindow", static_cast<qint64>(panel_.winId())},
        {"available", rectJson(panel_.screen() ? panel_.screen()->availableGeometry() : QRect())},
        {"systemWindowVisible", system_.controlWindow().isVisible()},
        {"systemWindow", rectJson(system_.controlWindow().frameGeometry())},
        {"trayIcon", tray != nullptr},
        // Empty on a tray that does not tell where its icon is (StatusNotifierItem).
        {"tray", rectJson(tray ? tray->geometry() : QRect())},
        {"controls", controls},
        {"system", systemButtons(system_)},
        {"simulatedPermission", simulator::PermissionStore::shared().preflight()}};
    // insert() replaces an existing key, so a field set under a built-in name, such as
    // "panelVisible", wins over the sampled value.
    for (auto field = fields_.begin(); field != fields_.end(); ++field) {
        line.insert(field.key(), field.value());
    }
    file_.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    // Without the flush a line could stay in QFile's buffer, and a test reading along would see it
    // late or cut short.
    file_.flush();
}

void DemoReport::setField(const QString& name, const QJsonValue& value) {
    fields_.insert(name, value);
}

}  // namespace tavrin::ui
