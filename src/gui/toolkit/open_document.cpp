// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/open_document.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include "gui/toolkit/toolkit.h"
#include "platform/files/desktop_open.h"

namespace toolkit {
namespace {
constexpr int kPollMs = 100;
// A launcher that fails does so at once; one still running after this
// runs the program that shows the document (some wait for it to end).
constexpr qint64 kWatchMs = 10000;
constexpr int kReapMs = 2000;
}  // namespace

void OpenDocument(const QString& path, std::function<void(const std::string& reason)> failed) {
    const platform::files::DesktopOpen started =
        platform::files::StartDesktopOpen(QFile::encodeName(path).toStdString());
    if (started.pid < 0) {
        failed(platform::files::DesktopOpenFailure(started.error));
        return;
    }
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(kPollMs);
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = started.pid;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, pid, failed = std::move(failed)] {
        const std::optional<int> status = platform::files::DesktopOpenStatus(pid);
        const bool watching = clock.elapsed() < kWatchMs;
        if (!status) {
            // Past the watch it is only reaped once it ends.
            if (!watching) timer->setInterval(kReapMs);
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (*status == 0 || !watching) return;
        const std::string reason = platform::files::DesktopOpenStatusText(*status);
        // Through the gate: the camera may be busy when the launcher ends.
        if (Toolkit* tk = Toolkit::current())
            tk->post([failed, reason] { failed(reason); });
        else
            failed(reason);
    });
    timer->start();
}

}  // namespace toolkit
