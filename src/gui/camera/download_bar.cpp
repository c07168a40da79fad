// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/camera/download_bar.h"

#include <algorithm>

#include "core/camera/download.h"
#include "core/usb/camera_session.h"
#include "core/viewfinder/video_writer.h"  // FormatByteSize

namespace {
constexpr int kSteps = 1000;
// A download keeps the loop from turning while its blocks come in time, so
// the bar draws itself at most this often.
constexpr int kDrawMs = 50;

QString SizeText(uint64_t bytes) { return QString::fromStdString(FormatByteSize(bytes)); }
}  // namespace

DownloadBar::DownloadBar(CameraSession* session, QWidget* parent) : QProgressBar(parent), m_session(session) {
    setObjectName(QStringLiteral("downloadBar"));
    setRange(0, kSteps);
    setTextVisible(true);
    // Its room stays while it is hidden, so the pages never move for it.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    hide();
    if (m_session) m_session->downloadProgress = [this](const DownloadProgress& p) { follow(p); };
}

DownloadBar::~DownloadBar() {
    if (m_session) m_session->downloadProgress = nullptr;
}

QString DownloadBar::progressText(uint64_t done, uint64_t total, double seconds) {
    QString text = QStringLiteral("%1 of %2").arg(SizeText(done), SizeText(total));
    if (seconds > 0 && done > 0)
        text += QStringLiteral(", %1/s").arg(SizeText(static_cast<uint64_t>(static_cast<double>(done) / seconds)));
    return text;
}

void DownloadBar::follow(const DownloadProgress& progress) {
    if (progress.ended) {
        hide();
        return;
    }
    if (progress.done == 0) {
        m_started.start();
        m_shown.invalidate();
    }
    const uint64_t total = progress.total ? progress.total : 1;
    setValue(static_cast<int>(std::min<uint64_t>(progress.done, total) * kSteps / total));
    setFormat(progressText(progress.done, progress.total, static_cast<double>(m_started.nsecsElapsed()) / 1e9));
    if (!isVisible()) show();
    if (m_shown.isValid() && m_shown.elapsed() < kDrawMs) return;
    m_shown.start();
    // Only the bar, drawn now: a turn of the loop here would paint other
    // windows too, while the last picture's reader may hold Qt's image
    // plugins waiting for this very download's next block.
    repaint();
}
