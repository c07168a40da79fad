// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A control's keyboard shortcut: a plain key within its window, the letter
// marked in the label, working like a click. A text field that has the
// focus keeps its typing (it claims printable keys before shortcuts).

#include <QKeySequence>

class QAbstractButton;

namespace toolkit {

// Gives the button the key; the label should mark the letter with "&".
void SetControlKey(QAbstractButton* button, const QKeySequence& key);

}  // namespace toolkit
