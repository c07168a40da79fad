// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/window_gone.h"

#include <xcb/xproto.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <algorithm>

namespace toolkit {

namespace {
// Only the last few are kept: their errors come right after the cancel.
constexpr size_t kGoneKept = 16;

// A window whose loop nobody else ends: a modal one (its own modality or
// Qt's active modal widget) or an open popup.
bool waitsForItsClose(const QWidget* w) {
    if (w->windowType() == Qt::Popup) return true;
    return w->isModal() || w->windowModality() != Qt::NonModal || w == QApplication::activeModalWidget();
}
}  // namespace

WindowGoneWatch::WindowGoneWatch() {
    if (qApp) qApp->installNativeEventFilter(this);
}

WindowGoneWatch::~WindowGoneWatch() {
    if (qApp) qApp->removeNativeEventFilter(this);
}

bool WindowGoneWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_DESTROY_NOTIFY) {
        const auto* destroy = static_cast<const xcb_destroy_notify_event_t*>(message);
        // Our own window's notice of itself, not one about a child of it.
        if (destroy->event == destroy->window) windowDestroyed(destroy->window);
        return false;
    }
    if (type == 0) {
        // Qt hides and destroys the cancelled window by its old id.
        const auto* error = static_cast<const xcb_generic_error_t*>(message);
        return std::find(m_gone.begin(), m_gone.end(), error->resource_id) != m_gone.end();
    }
    return false;
}

void WindowGoneWatch::windowDestroyed(uint32_t window) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->internalWinId() || uint32_t(w->internalWinId()) != window) continue;
        // A window the program destroys itself is no longer visible by now.
        if (!w->isVisible() || !waitsForItsClose(w)) return;
        if (m_gone.size() >= kGoneKept) m_gone.erase(m_gone.begin());
        m_gone.push_back(window);
        // After the event: the cancel hides the window, which must not
        // happen inside Qt's own handling of the X event.
        QPointer<QWidget> target(w);
        QMetaObject::invokeMethod(
            qApp,
            [target] {
                if (!target) return;
                if (auto* dialog = qobject_cast<QDialog*>(target.data()))
                    dialog->reject();
                else
                    target->close();
            },
            Qt::QueuedConnection);
        return;
    }
}

}  // namespace toolkit
