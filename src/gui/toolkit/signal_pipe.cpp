#include "toolkit/signal_pipe.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace toolkit {

namespace {
int g_pipe[2] = {-1, -1};
struct sigaction g_previous;

void onSigint(int) {
    const int saved = errno;
    const char byte = 1;
    // Nothing to do if the pipe is full: a break is already pending.
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

SignalPipe::SignalPipe(std::function<void()> onBreak, QObject* parent)
    : QObject(parent), m_onBreak(std::move(onBreak)) {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa = {};
    sa.sa_handler = onSigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &sa, &g_previous) != 0) {
        close(g_pipe[0]);
        close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalPipe::readable);
    m_ok = true;
}

SignalPipe::~SignalPipe() {
    if (!m_ok) return;
    sigaction(SIGINT, &g_previous, nullptr);
    delete m_notifier;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void SignalPipe::readable() {
    char bytes[64];
    while (read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (m_onBreak) m_onBreak();
}

}  // namespace toolkit
