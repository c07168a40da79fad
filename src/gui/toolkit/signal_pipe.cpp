// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/signal_pipe.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "core/usb/stop_request.h"

namespace toolkit {

namespace {
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof kBreakSignals / sizeof kBreakSignals[0];

int g_pipe[2] = {-1, -1};
struct sigaction g_previous[kSignalCount];

void onBreak(int) {
    const int saved = errno;
    // At once, not when the loop next turns: a download or wait that runs
    // without turning the loop looks at it between its steps. Held: the
    // program ends, and the work that ends must not clear it before the
    // shutdown has seen it.
    HoldCameraStop();
    const char byte = 1;
    // Nothing to do if the pipe is full: a break is already pending.
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

volatile sig_atomic_t g_earlyBreak = 0;

void onEarlyBreak(int) {
    HoldCameraStop();
    g_earlyBreak = 1;
}

void restore(size_t count) {
    for (size_t i = 0; i < count; ++i) sigaction(kBreakSignals[i], &g_previous[i], nullptr);
}
}  // namespace

void CatchBreaksEarly() {
    struct sigaction sa = {};
    sa.sa_handler = onEarlyBreak;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigset_t breaks;
    sigemptyset(&breaks);
    for (int sig : kBreakSignals) {
        sigaction(sig, &sa, nullptr);
        sigaddset(&breaks, sig);
    }
    sigprocmask(SIG_UNBLOCK, &breaks, nullptr);
}

SignalPipe::SignalPipe(std::function<void()> onBreakFn, QObject* parent)
    : QObject(parent), m_onBreak(std::move(onBreakFn)) {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa = {};
    sa.sa_handler = onBreak;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (sigaction(kBreakSignals[i], &sa, &g_previous[i]) != 0) {
            restore(i);
            close(g_pipe[0]);
            close(g_pipe[1]);
            g_pipe[0] = g_pipe[1] = -1;
            return;
        }
    }
    // One that came before: handled as if it came now.
    if (g_earlyBreak) onBreak(0);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalPipe::readable);
    m_ok = true;
}

SignalPipe::~SignalPipe() {
    if (!m_ok) return;
    if (m_ignoreWhenGone) {
        for (int sig : kBreakSignals) signal(sig, SIG_IGN);
    } else {
        restore(kSignalCount);
    }
    delete m_notifier;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void SignalPipe::readable() {
    char bytes[64];
    while (read(g_pipe[0], bytes, sizeof bytes) > 0) {}
    if (m_onBreak) m_onBreak();
}

}  // namespace toolkit
