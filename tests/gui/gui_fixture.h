// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Per-test isolation for window tests: no SNAPDECK_* variable of the
// caller's, a private settings store and RAM: directory, and helpers to run code while a modal wait is open.

#include <QApplication>
#include <QCursor>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QDateTime>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>

#include "clean_env.h"

class GuiFixture {
public:
    GuiFixture() {
        ClearProgramEnvironment({"SNAPDECK_USB"});  // the stack CTest chose
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("config"));
        qputenv("SNAPDECK_RAM", m_dir.filePath("ram").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Runs fn as soon as the event loop turns, polling until it returns true
// (for example once a modal window it looks for is there).
// A step that never gets ready must not leave a modal window open for good:
// past the deadline the modal windows are rejected and the test's own checks
// report what was missing.
inline void WhenReady(std::function<bool()> fn, int intervalMs = 10, int deadlineMs = 30000) {
    auto* timer = new QTimer;
    timer->setInterval(intervalMs);
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + deadlineMs;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn, deadline] {
        if (fn()) {
            timer->deleteLater(), timer->stop();
            return;
        }
        if (QDateTime::currentMSecsSinceEpoch() < deadline) return;
        qWarning("WhenReady: not ready in time, closing the modal windows");
        timer->deleteLater(), timer->stop();
        while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    timer->start();
}

template <class T>
T* FindWindow(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            if (auto* t = qobject_cast<T*>(w)) return t;
    return nullptr;
}

// The window shows the busy pointer: the application's own while nothing
// is exempt, or a shield over this window while a modal requester keeps
// its pointer.
inline bool ShowsBusy(const QWidget* window) {
    const QCursor* app = QGuiApplication::overrideCursor();
    return (app && app->shape() == Qt::WaitCursor) ||
           window->findChild<QWidget*>(QStringLiteral("busyShield"), Qt::FindDirectChildrenOnly) != nullptr;
}
