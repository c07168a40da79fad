// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/control_keys.h"

#include <QAbstractButton>
#include <QShortcut>

namespace toolkit {

void SetControlKey(QAbstractButton* button, const QKeySequence& key) {
    // Owned by the button: the key goes with it when a page is rebuilt, and
    // only a shown, enabled button takes it.
    auto* shortcut = new QShortcut(key, button);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
        if (button->isEnabled() && button->isVisible()) button->click();
    });
}

}  // namespace toolkit
