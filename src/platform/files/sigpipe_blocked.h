// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A guard for writes into pipes and sockets that may have lost their
// reader.

#include <pthread.h>

#include <cerrno>
#include <csignal>

namespace platform::files {

// While alive, a write into a pipe whose reader has gone fails with EPIPE
// instead of killing the program: SIGPIPE is blocked for this thread, and
// one raised meanwhile is taken before the mask is restored.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
        sigset_t pending;
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlocked() {
        sigset_t pending;
        if (!m_wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            while (sigtimedwait(&m_set, nullptr, &now) < 0 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t m_set{};
    sigset_t m_previous{};
    bool m_wasPending = false;
};

}  // namespace platform::files
