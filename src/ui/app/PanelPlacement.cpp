/*
 * Places the tray panel and the window beside it by plain arithmetic on rectangles, with no state
 * kept between calls. panelPosition asks trayEdge which edge the icon's centre belongs to, sets
 * the panel against the icon's opposite side and lets keptInside correct the result; besidePanel
 * ends in the same correction. QRect's right() and bottom() name the last pixel inside, one less
 * than x + width or y + height, which is why + 1 turns up wherever an outer boundary is meant.
 */
#include "ui/app/PanelPlacement.h"

#include <algorithm>
#include <array>

namespace tavrin::ui::PanelPlacement {
namespace {

// Half the width of a thick desktop bar: the farthest an icon reaches from the pointer.
constexpr int kMaxIconReach = 32;
constexpr int kWindowGap = 16;

}  // namespace

Edge trayEdge(QPoint point, const QRect& screen, const QRect& available) {
    struct Side {
        Edge edge;
        int inset;
        int distance;
    };
    const std::array<Side, 4> sides{{
        {Edge::top, available.top() - screen.top(), point.y() - screen.top()},
        {Edge::bottom, screen.bottom() - available.bottom(), screen.bottom() - point.y()},
        {Edge::left, available.left() - screen.left(), point.x() - screen.left()},
        {Edge::right, screen.right() - available.right(), screen.right() - point.x()},
    }};
    const bool anyInset =
        available.isValid() &&
        std::any_of(sides.begin(), sides.end(), [](const Side& side) { return side.inset > 0; });
    // Never null after the loop: either some side has an inset and is a candidate, or top and
    // bottom are. On equal distance the earlier entry of `sides` wins, since the comparison is
    // strict.
    const Side* nearest = nullptr;
    for (const Side& side : sides) {
        // Without a work area, vertical bars are rare enough to take the tray for a horizontal one.
        const bool candidate =
            anyInset ? side.inset > 0 : side.edge == Edge::top || side.edge == Edge::bottom;
        if (candidate && (!nearest || side.distance < nearest->distance)) nearest = &side;
    }
    return nearest->edge;
}

QRect iconAtPointer(QPoint pointer, Edge edge, const QRect& screen) {
    // A pointer beyond the edge gives a negative distance, which becomes 0 and leaves a one-pixel
    // icon.
    const auto reach = [](int distance) { return std::clamp(distance, 0, kMaxIconReach); };
    switch (edge) {
        case Edge::top:
        case Edge::bottom: {
            const int r = reach(edge == Edge::top ? pointer.y() - screen.top()
                                                  : screen.bottom() - pointer.y());
            // With a bottom edge at row 1079 and the pointer at row 1060, r is 19 and the icon
            // covers rows 1041 to 1079. At row 1000 the distance of 79 is cut to 32.
            return {pointer.x(), pointer.y() - r, 1, 2 * r + 1};
        }
        case Edge::left:
        case Edge::right: {
            const int r = reach(edge == Edge::left ? pointer.x() - screen.left()
                                                   : screen.right() - pointer.x());
            return {pointer.x() - r, pointer.y(), 2 * r + 1, 1};
        }
    }
    return {pointer, QSize(1, 1)};
}

QPoint panelPosition(const QRect& icon, QSize size, const QRect& screen, const QRect& available) {
    const QPoint center = icon.center();
    QPoint at;
    switch (trayEdge(center, screen, available)) {
        case Edge::top:
            at = {center.x() - size.width() / 2, icon.bottom() + 1};
            break;
        case Edge::bottom:
            // For an icon top of 1041 and a height of 400 the panel starts at 641 and ends at
            // 1040; if the work area ends at row 1039, keptInside moves it up to 640.
            at = {center.x() - size.width() / 2, icon.top() - size.height()};
            break;
        case Edge::left:
            at = {icon.right() + 1, center.y() - size.height() / 2};
            break;
        case Edge::right:
            at = {icon.left() - size.width(), center.y() - size.height() / 2};
            break;
    }
    return keptInside(QRect(at, size), available);
}

QPoint keptInside(const QRect& frame, const QRect& available) {
    // std::clamp needs its lower bound not to exceed the upper one. A frame 1000 wide in an area
    // 800 wide from 0 would give an upper bound of -200; std::max raises it to 0.
    const int x = std::clamp(frame.x(), available.left(),
                             std::max(available.left(), available.right() + 1 - frame.width()));
    const int y = std::clamp(frame.y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - frame.height()));
    return {x, y};
}

QPoint besidePanel(const QRect& panel, QSize size, const QRect& available) {
    int x = panel.right() + 1 + kWindowGap;
    // In an area 1920 wide, a panel over columns 1500 to 1899 puts a 300 wide window at 1916,
    // which would end at 2216; it goes to 1184 instead.
    if (x + size.width() > available.right() + 1) x = panel.left() - kWindowGap - size.width();
    return keptInside(QRect(QPoint(x, panel.top()), size), available);
}

}  // namespace tavrin::ui::PanelPlacement
