// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ctrl-C for the event loop: SIGINT, SIGTERM (a logout, a service manager)
// and SIGHUP (the terminal gone) alike set the camera stop request and are
// turned into a readable byte on a self-pipe, so the loop, a nested one
// included, handles them as an ordinary event.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace toolkit {

// From the first instruction of main until a SignalPipe takes over: a
// break is only recorded (the camera stop held), and the pipe acts on it
// once it exists. Unblocks the signals a parent may have left blocked.
// Harmless for an exec: caught signals go back to their default there.
void CatchBreaksEarly();

class SignalPipe : public QObject {
    Q_OBJECT
public:
    // Installs the SIGINT, SIGTERM and SIGHUP handler; onBreak runs on the GUI
    // thread for each break. Only one instance at a time.
    explicit SignalPipe(std::function<void()> onBreak, QObject* parent = nullptr);
    ~SignalPipe() override;
    bool ok() const { return m_ok; }
    // Once gone, the signals are ignored instead of given back their
    // previous handling, so that one arriving in the last moments of a
    // shutdown cannot end it with its own status.
    void ignoreWhenGone() { m_ignoreWhenGone = true; }

private:
    void readable();
    std::function<void()> m_onBreak;
    QSocketNotifier* m_notifier = nullptr;
    bool m_ok = false;
    bool m_ignoreWhenGone = false;
};

}  // namespace toolkit
