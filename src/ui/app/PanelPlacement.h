#pragma once
// Where the panel and the windows beside it open. Everything here works on rectangles only, so
// that each rule can be checked for any screen layout without a desktop.
//
// A tray icon whose place the desktop tells (XEmbed) anchors the panel; a StatusNotifierItem tray
// tells none, so the pointer at the click stands for the icon. The panel opens on the side of the
// icon that faces away from the tray's screen edge and stays inside the available geometry (the
// screen less the desktop's panels).

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tavrin::ui::PanelPlacement {

enum class Edge { top, bottom, left, right };

// The screen edge that holds the tray at `point`: of the edges where the desktop's panels take
// room from the screen (the difference between `screen` and `available`), the one nearest to
// `point`; where no edge does (no window manager tells the work area), the nearest edge.
Edge trayEdge(QPoint point, const QRect& screen, const QRect& available);

// The icon under the pointer at `pointer` in a bar along `edge`: the pointer is taken to be in
// the bar's middle, so the icon reaches from the edge to twice the pointer's distance from it
// (at most a thick bar's width), and is one pixel wide along the bar.
QRect iconAtPointer(QPoint pointer, Edge edge, const QRect& screen);

// The top-left corner of a panel of `size` that opens from `icon`.
QPoint panelPosition(const QRect& icon, QSize size, const QRect& screen, const QRect& available);

// The top-left corner that keeps `frame` inside `available`, moving it as little as possible; a
// frame larger than `available` keeps its top-left corner inside.
QPoint keptInside(const QRect& frame, const QRect& available);

// The top-left corner of a window of frame size `size` beside `panel`: to its right where there
// is room, else to its left, top edges level, inside `available`.
QPoint besidePanel(const QRect& panel, QSize size, const QRect& available);

}  // namespace tavrin::ui::PanelPlacement
