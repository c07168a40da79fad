// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Drives a CommandPort from the test thread: a blocking client socket, and
// pumping that serves the port until the client has what it waits for.
// Poll time-outs only guard against a hang; nothing waits for time to pass.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "platform/port/command_port.h"

inline constexpr int kHangGuardMs = 5000;

// Handles the port's events (and, with `run`, its waiting requests) once it
// has any, or returns false after the hang guard.
inline bool PumpOnce(platform::port::CommandPort& port, bool run, int extraFd = -1) {
    pollfd fds[2] = {{port.fd(), POLLIN, 0}, {extraFd, POLLIN, 0}};
    if (poll(fds, extraFd >= 0 ? 2 : 1, kHangGuardMs) <= 0) return false;
    port.handleEvents();
    if (run) port.runPending();
    return true;
}

inline bool PumpUntil(platform::port::CommandPort& port, const std::function<bool()>& done, bool run = false) {
    while (!done())
        if (!PumpOnce(port, run)) return false;
    return true;
}

class TestClient {
public:
    explicit TestClient(const std::string& path) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~TestClient() { close(); }
    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }

    void send(const std::string& data) {
        for (size_t sent = 0; sent < data.size();) {
            const ssize_t n = ::send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << std::strerror(errno);
            sent += size_t(n);
        }
    }
    void finish() { shutdown(m_fd, SHUT_WR); }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    // The next reply line, serving the port meanwhile; nullopt when the port
    // closed the connection (or after the hang guard).
    std::optional<std::string> readLine(platform::port::CommandPort& port, bool run = true) {
        for (;;) {
            const size_t nl = m_in.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_in.substr(0, nl);
                m_in.erase(0, nl + 1);
                return line;
            }
            pollfd me{m_fd, POLLIN, 0};
            if (poll(&me, 1, 0) == 1) {
                char buf[4096];
                const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
                if (n <= 0) return std::nullopt;
                m_in.append(buf, size_t(n));
                continue;
            }
            if (!PumpOnce(port, run, m_fd)) {
                ADD_FAILURE() << "no reply";
                return std::nullopt;
            }
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::string m_in;
};
