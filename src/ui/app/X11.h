#pragma once
// The few X11 calls the tray application makes that Qt has no API for. Each does nothing off X11
// (Wayland, offscreen).

#include <xcb/xcb.h>

#include <QByteArray>

class QWindow;

namespace tavrin::ui::X11 {

// Qt's connection to the X server; null when the application does not run on X11.
xcb_connection_t* connection();

xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name);

// Gives the hidden `window`, once shown, no taskbar or pager entry (or takes that away again).
// Qt has no flag for it: Qt::Tool alone leaves an entry under openbox and LXQt. Qt keeps states set
// on a hidden window when it maps it, and window managers drop the states of a withdrawn window,
// so this runs before every showing.
void setSkipTaskbar(QWindow& window, bool skip);

}  // namespace tavrin::ui::X11
