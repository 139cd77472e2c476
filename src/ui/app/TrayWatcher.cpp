/*
 * Keeps one answer, available_, to whether a tray of either kind exists. X events, owner changes
 * of the watcher service and its host signals serve only as hints: each leads to update(), which
 * asks the X server and, if needed, the session bus afresh and emits only when the combined answer
 * changes. The constructor sets the first answer without a signal, so a user reads isAvailable()
 * once and then follows availableChanged.
 */
#include "ui/app/TrayWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <cstdlib>
#include <memory>

#include "ui/app/X11.h"

namespace tavrin::ui {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// A bus that does not answer at once has no tray worth waiting for.
constexpr int kBusTimeoutMs = 1000;

}  // namespace

TrayWatcher::TrayWatcher(QObject* parent)
    : QObject(parent),
      statusNotifierWatcher_(kWatcherService, QDBusConnection::sessionBus(),
                             QDBusServiceWatcher::WatchForOwnerChange) {
    // Without an X11 connection no event filter is installed, hasXEmbedTray() stays false and the
    // session bus alone decides.
    if ((x11_ = X11::connection())) {
        managerAtom_ = X11::internAtom(x11_, "MANAGER");
        // Qt's own tray icons dock on the first screen's tray too.
        selectionAtom_ = X11::internAtom(x11_, "_NET_SYSTEM_TRAY_S0");
        // A new tray announces itself with a MANAGER message to the root window, which Qt
        // already listens to.
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    connect(&statusNotifierWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &TrayWatcher::update);
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        for (const char* signal :
             {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
            // This form of connect finds update() by name at run time, so it must remain a slot;
            // the signals' arguments are not passed on.
            bus.connect(kWatcherService, kWatcherPath, kWatcherService, QLatin1String(signal), this,
                        SLOT(update()));
        }
    }
    // The X11 check comes first because it also records the tray's owner and subscribes to its
    // end; behind a true bus answer it would be skipped. When it succeeds, the blocking bus call
    // is spared.
    available_ = hasXEmbedTray() || hasStatusNotifierHost();
}

TrayWatcher::~TrayWatcher() {
    if (x11_) QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TrayWatcher::update() {
    const bool available = hasXEmbedTray() || hasStatusNotifierHost();
    // One kind of tray replacing the other between two checks leaves the answer true and emits
    // nothing.
    if (available == available_) return;
    available_ = available;
    emit availableChanged(available_);
}

bool TrayWatcher::hasXEmbedTray() {
    if (!x11_ || selectionAtom_ == XCB_ATOM_NONE) return false;
    // xcb allocates the reply with malloc and leaves freeing it to the caller. A null reply, on
    // error, is read as no owner.
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(x11_, xcb_get_selection_owner(x11_, selectionAtom_), nullptr),
        &std::free);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    if (owner != trayOwner_ && owner != XCB_WINDOW_NONE) {
        // The tray's window goes when the tray quits.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(x11_, owner, XCB_CW_EVENT_MASK, &mask);
        // The attribute change has no reply to wait for, so it is flushed here rather than left in
        // the output buffer.
        xcb_flush(x11_);
    }
    trayOwner_ = owner;
    return owner != XCB_WINDOW_NONE;
}

bool TrayWatcher::hasStatusNotifierHost() const {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    auto get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // Blocks the calling thread for up to kBusTimeoutMs. A timeout or an error reply counts as no
    // host.
    const QDBusMessage reply = bus.call(get, QDBus::Block, kBusTimeoutMs);
    // Properties.Get returns its value wrapped in a variant, hence the two steps down to the bool.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool TrayWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    bool changed = false;
    // The top bit marks events that another client sent with SendEvent, as a MANAGER announcement
    // is; unmasked, they would match no case.
    switch (event->response_type & ~0x80) {
        case XCB_CLIENT_MESSAGE: {
            const auto* client = static_cast<const xcb_client_message_event_t*>(message);
            // A MANAGER message names the selection that was taken in its second data word, so new
            // owners of other selections are ignored.
            changed = client->type == managerAtom_ && client->data.data32[1] == selectionAtom_;
            break;
        }
        case XCB_DESTROY_NOTIFY:
            changed = trayOwner_ != XCB_WINDOW_NONE &&
                      static_cast<const xcb_destroy_notify_event_t*>(message)->window == trayOwner_;
            break;
        default:
            break;
    }
    // Not from inside Qt's event dispatch: the change makes and docks windows.
    if (changed) QMetaObject::invokeMethod(this, &TrayWatcher::update, Qt::QueuedConnection);
    // The event is only observed; returning true would keep it from Qt.
    return false;
}

}  // namespace tavrin::ui
