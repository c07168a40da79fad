// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a small window appears: centred over the window it is about, and
// moved as little as needed to be seen whole on that window's screen.

class QWidget;

namespace toolkit {

// Moves window (already at its final size) over `over`, or over the middle
// of the primary screen when `over` is null.
void PlaceOver(QWidget* window, const QWidget* over);

}  // namespace toolkit
