// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace toolkit {

void PlaceOver(QWidget* window, const QWidget* over) {
    QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The frame the window manager adds is not known before the first
    // show; the window's own size is what must fit.
    QRect r(QPoint(), window->size());
    r.moveCenter(over ? over->frameGeometry().center() : area.center());
    r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() - r.width() + 1)));
    r.moveTop(std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() - r.height() + 1)));
    window->move(r.topLeft());
}

}  // namespace toolkit
