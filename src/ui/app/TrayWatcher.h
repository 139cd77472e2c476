#pragma once
// Whether the desktop has a system tray, and when that changes. Two kinds count: an XEmbed tray
// (the owner of the _NET_SYSTEM_TRAY selection, on X11) and a StatusNotifierItem host (a
// org.kde.StatusNotifierWatcher on the session bus with a host registered). A desktop panel
// that starts after Tavrin, as autostarted applications often do, brings its tray later; one
// that quits takes it away.
//
// Qt settles once per process, at its first tray icon, whether its icons use StatusNotifierItem;
// until a tray exists no icon is made, so a tray of either kind that comes later is used. Only a
// desktop whose XEmbed tray is replaced by one that has StatusNotifierItem alone is missed.

#include <QAbstractNativeEventFilter>
#include <QDBusServiceWatcher>
#include <QObject>
#include <cstdint>

struct xcb_connection_t;

namespace tavrin::ui {

class TrayWatcher final : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT

  public:
    explicit TrayWatcher(QObject* parent = nullptr);
    ~TrayWatcher() override;

    bool isAvailable() const { return available_; }

  signals:
    void availableChanged(bool available);

  private slots:
    void update();

  private:
    bool hasXEmbedTray();
    bool hasStatusNotifierHost() const;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    xcb_connection_t* x11_ = nullptr;
    std::uint32_t managerAtom_ = 0;
    std::uint32_t selectionAtom_ = 0;
    std::uint32_t trayOwner_ = 0;
    QDBusServiceWatcher statusNotifierWatcher_;
    bool available_ = false;
};

}  // namespace tavrin::ui
