// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/break_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "core/usb/stop_request.h"

namespace headless {
namespace {
// Turns each break signal into a camera stop request and a byte in a non-blocking pipe, which
// wakes a poll() on the read end and is drained by take().
constexpr int kBreaks[] = {SIGTERM, SIGINT, SIGHUP};
int g_write = -1;

void OnBreak(int) {
    // write() may change errno under the code the signal interrupted.
    const int saved = errno;
    RequestCameraStop();
    const char byte = 1;
    // A full pipe already holds a break.
    [[maybe_unused]] const ssize_t n = write(g_write, &byte, 1);
    errno = saved;
}

sigset_t BreakSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kBreaks) sigaddset(&set, sig);
    return set;
}
}  // namespace

void BlockBreakSignals() {
    const sigset_t set = BreakSet();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

BreakSignals::BreakSignals() {
    int fds[2];
    // On failure the signals stay blocked and m_read stays -1, which ok() reports.
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
    m_read = fds[0];
    g_write = fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnBreak;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kBreaks) sigaction(sig, &sa, nullptr);
    const sigset_t set = BreakSet();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

BreakSignals::~BreakSignals() {
    // Ignored before the pipe closes, so that OnBreak cannot write to a closed or reused
    // descriptor.
    for (int sig : kBreaks) signal(sig, SIG_IGN);
    if (m_read < 0) return;
    close(m_read);
    close(g_write);
    g_write = -1;
}

bool BreakSignals::take() {
    char bytes[16];
    bool came = false;
    while (read(m_read, bytes, sizeof bytes) > 0) came = true;
    return came;
}

}  // namespace headless
