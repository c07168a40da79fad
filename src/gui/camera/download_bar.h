// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A download's progress in the remote window: a bar with the bytes so far,
// the picture's size and the rate, shown while a picture comes from the
// camera, whoever asked for it (the window or a script).

#include <QElapsedTimer>
#include <QProgressBar>
#include <cstdint>

struct CameraSession;
struct DownloadProgress;

class DownloadBar final : public QProgressBar {
    Q_OBJECT
public:
    // Follows the session's downloads for as long as it lives.
    explicit DownloadBar(CameraSession* session, QWidget* parent = nullptr);
    ~DownloadBar() override;

    // "1.2 MB of 2.6 MB, 850.00 KB/s" (sizes as FormatByteSize gives them);
    // without the rate before any time has passed.
    static QString progressText(uint64_t done, uint64_t total, double seconds);

private:
    void follow(const DownloadProgress& progress);

    CameraSession* m_session;
    QElapsedTimer m_started;
    QElapsedTimer m_shown;  // since the bar was last drawn
};
