/*
 * Hides a window from taskbars and pagers by writing its _NET_WM_STATE property over the
 * connection Qt already holds.
 */
#include "ui/app/X11.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <memory>

namespace tavrin::ui::X11 {

xcb_connection_t* connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Blocks for a round trip to the server. The 0 lets the server create a name it does not know yet.
// The caller owns the reply and frees it with free(); a failed request gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void setSkipTaskbar(QWindow& window, bool skip) {
    xcb_connection_t* x11 = connection();
    if (!x11) return;
    const xcb_atom_t state = internAtom(x11, "_NET_WM_STATE");
    if (skip) {
        const xcb_atom_t states[] = {internAtom(x11, "_NET_WM_STATE_SKIP_TASKBAR"),
                                     internAtom(x11, "_NET_WM_STATE_SKIP_PAGER")};
        // Replaces the whole list, so other states in it are dropped.
        xcb_change_property(x11, XCB_PROP_MODE_REPLACE, window.winId(), state, XCB_ATOM_ATOM, 32, 2,
                            states);
    } else {
        xcb_delete_property(x11, window.winId(), state);
    }
    // xcb buffers requests; this sends them now.
    xcb_flush(x11);
}

}  // namespace tavrin::ui::X11
