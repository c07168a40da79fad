// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a small window appears: centred over the window it is about, and
// moved as little as needed to be seen whole on the screen that holds
// that window.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace toolkit {

// Top-left corner for a window of `size` centred on `centre`, moved as
// little as needed to lie whole in `area`; one larger than the area keeps
// its top-left corner in it.
QPoint PlaceWithin(const QSize& size, const QPoint& centre, const QRect& area);

// Of the screens' geometries, the one that holds most of `frame`; when it
// is on none, the one nearest its centre. -1 for no screens.
int ScreenHolding(const QRect& frame, const QList<QRect>& screens);

// The screen that holds most of `window` (the primary one for null).
QScreen* ScreenOf(const QWidget* window);

// Moves window (already at its final size) over `over`, or over the middle
// of the primary screen when `over` is null.
void PlaceOver(QWidget* window, const QWidget* over);

}  // namespace toolkit
