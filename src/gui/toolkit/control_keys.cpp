#include "toolkit/control_keys.h"

#include <QAbstractButton>
#include <QShortcut>

namespace toolkit {

void SetControlKey(QAbstractButton* button, const QKeySequence& key) {
    auto* shortcut = new QShortcut(key, button->window());
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
        if (button->isEnabled() && button->isVisible()) button->click();
    });
}

}  // namespace toolkit
