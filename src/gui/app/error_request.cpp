// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/error_request.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/window_gone.h"

namespace {
constexpr size_t kMessageBuffer = 1024;
}

void ErrorRequest(const char* format, ...) {
    char message[kMessageBuffer];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    if (isatty(STDERR_FILENO)) {
        fprintf(stderr, "%s\n", message);
        return;
    }
    // The cast gives null both when there is no application object and when it is a plain
    // QCoreApplication; Qt cannot create widgets in either case.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;

    QMessageBox box(QMessageBox::Critical, QString::fromUtf8("Snapdeck \u00b7 Error"), QString::fromLocal8Bit(message),
                    QMessageBox::NoButton);
    box.setObjectName(QStringLiteral("errorRequester"));
    // Left to detect the format itself, the box would render a message that looks like markup, and
    // part of its wording could vanish.
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    toolkit::ModalGuard modal(&box);
    // Before the application's toolkit exists nothing else watches for
    // the box's window being destroyed from outside.
    std::optional<toolkit::WindowGoneWatch> gone;
    // The optional lets the watch outlive this if: once made, it stays until the function returns
    // and so covers the whole of exec().
    if (!toolkit::Toolkit::current()) gone.emplace();
    box.exec();
}
