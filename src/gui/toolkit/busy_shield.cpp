// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/busy_shield.h"

#include <QEvent>

namespace {
// Each cover is a child widget found again by its object name, so a window holds at most one
// however often cover() runs. An event filter on the window keeps the cover full size and on top
// until removeAll() takes both away.
constexpr const char* kShieldName = "busyShield";

QWidget* shieldOf(const QWidget* window) {
    for (QObject* child : window->children()) {
        if (child->objectName() == QLatin1String(kShieldName) && child->isWidgetType())
            return static_cast<QWidget*>(child);
    }
    return nullptr;
}
}  // namespace

void BusyShields::cover(QWidget* window) {
    if (!window || shieldOf(window)) return;
    auto* shield = new QWidget(window);
    shield->setObjectName(kShieldName);
    shield->setCursor(Qt::WaitCursor);
    shield->setFocusPolicy(Qt::NoFocus);
    shield->setGeometry(window->rect());
    shield->raise();
    shield->show();
    // Installed once the shield is in place, so the shield's own ChildAdded event does not come
    // back to this filter.
    window->installEventFilter(this);
    m_shields.emplace_back(shield);
}

void BusyShields::removeAll() {
    for (auto& shield : m_shields) {
        // Null when the window was destroyed first and took its shield along.
        if (!shield) continue;
        if (QWidget* window = shield->parentWidget()) window->removeEventFilter(this);
        delete shield.data();
    }
    m_shields.clear();
}

bool BusyShields::covers(const QWidget* window) const { return window && shieldOf(window); }

bool BusyShields::eventFilter(QObject* watched, QEvent* event) {
    // Keep the shield over the whole window and above children added later.
    if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded ||
        event->type() == QEvent::LayoutRequest) {
        auto* window = static_cast<QWidget*>(watched);
        if (QWidget* shield = shieldOf(window)) {
            shield->setGeometry(window->rect());
            shield->raise();
        }
    }
    // The window still handles the event itself.
    return false;
}
