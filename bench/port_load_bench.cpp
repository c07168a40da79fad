// SPDX-License-Identifier: GPL-3.0-or-later
// A well-behaved client's round trip through the command port, with the
// port idle and with every slot held by clients that trickle their bytes
// (and come back when dropped). The slow ones must not add more than a
// turn of the port.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/port/command_port.h"

namespace {

using namespace platform::port;

int Connect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Serves the port until `fd` has a reply line; false after 5 s.
bool AwaitReply(CommandPort& port, int fd) {
    std::string in;
    for (;;) {
        pollfd fds[2] = {{port.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(fds, 2, 5000) <= 0) return false;
        if (fds[0].revents) {
            port.handleEvents();
            port.runPending();
        }
        if (fds[1].revents) {
            char buf[256];
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) return false;
            in.append(buf, size_t(n));
            if (in.find('\n') != std::string::npos) return true;
        }
    }
}

void BM_RoundTrip(benchmark::State& state) {
    const bool loaded = state.range(0) != 0;
    std::string runtime = (std::filesystem::temp_directory_path() / "snapdeck-port-bench.XXXXXX").string();
    if (!mkdtemp(runtime.data())) return state.SkipWithError("no runtime directory");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    {
        CommandPort port;
        if (port.open() != CommandPort::OpenResult::Opened) return state.SkipWithError("no port");
        port.addBuiltins(nullptr, nullptr, [] {});
        std::vector<int> slow(kMaxConnections, -1);
        for (auto _ : state) {
            if (loaded) {
                // The dropped ones are back, a byte each, before the good one.
                for (int& fd : slow) {
                    char c;
                    if (fd >= 0 && recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 1) {
                        close(fd);
                        fd = -1;
                    }
                    if (fd < 0 && (fd = Connect(port.path())) >= 0) send(fd, "x", 1, MSG_NOSIGNAL);
                }
                port.handleEvents();
            }
            const int good = Connect(port.path());
            send(good, "SHOW\n", 5, MSG_NOSIGNAL);
            if (!AwaitReply(port, good)) state.SkipWithError("no reply");
            close(good);
        }
        for (int fd : slow)
            if (fd >= 0) close(fd);
    }
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
}
BENCHMARK(BM_RoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
