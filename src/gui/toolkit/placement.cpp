// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <climits>

namespace toolkit {

QPoint PlaceWithin(const QSize& size, const QPoint& centre, const QRect& area) {
    QRect r(QPoint(), size);
    r.moveCenter(centre);
    r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() - r.width() + 1)));
    r.moveTop(std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() - r.height() + 1)));
    return r.topLeft();
}

int ScreenHolding(const QRect& frame, const QList<QRect>& screens) {
    int best = -1;
    long long most = 0;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect common = screens[i].intersected(frame);
        const long long shared = common.isEmpty() ? 0 : (long long)common.width() * common.height();
        if (shared > most) most = shared, best = i;
    }
    if (best >= 0) return best;
    long long nearest = LLONG_MAX;
    for (int i = 0; i < screens.size(); ++i) {
        const QPoint c = frame.center();
        const QRect& s = screens[i];
        const long long dx = c.x() < s.left() ? s.left() - c.x() : c.x() > s.right() ? c.x() - s.right() : 0;
        const long long dy = c.y() < s.top() ? s.top() - c.y() : c.y() > s.bottom() ? c.y() - s.bottom() : 0;
        if (dx * dx + dy * dy < nearest) nearest = dx * dx + dy * dy, best = i;
    }
    return best;
}

QScreen* ScreenOf(const QWidget* window) {
    if (!window) return QGuiApplication::primaryScreen();
    // Asked of the screens, not of the window: one that has not been
    // shown, or that the window manager has just moved, may not know yet.
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> areas;
    for (const QScreen* screen : screens) areas << screen->geometry();
    const int i = ScreenHolding(window->frameGeometry(), areas);
    return i >= 0 ? screens[i] : window->screen();
}

void PlaceOver(QWidget* window, const QWidget* over) {
    QScreen* screen = ScreenOf(over);
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The frame the window manager adds is not known before the first
    // show; the window's own size is what must fit.
    const QPoint centre = over ? over->frameGeometry().center() : area.center();
    // On the screen before the move, so that it is created there.
    if (window->screen() != screen) window->setScreen(screen);
    window->move(PlaceWithin(window->size(), centre, area));
}

}  // namespace toolkit
