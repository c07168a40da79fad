// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files/desktop_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace platform::files {

DesktopOpen StartDesktopOpen(const std::string& path) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The program blocks and catches its own signals; the launcher and the
    // viewer it starts must not inherit that.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = kDesktopLauncher;
    // Callers give an absolute path, which cannot be taken for an option.
    char* argv[] = {program.data(), const_cast<char*>(path.c_str()), nullptr};
    DesktopOpen result;
    result.error = posix_spawnp(&result.pid, kDesktopLauncher, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (result.error) result.pid = -1;
    return result;
}

std::optional<int> DesktopOpenStatus(pid_t pid) {
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return std::nullopt;
    if (got < 0) return 0;  // reaped elsewhere: nothing more to learn
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

std::string DesktopOpenFailure(int error) {
    if (error == ENOENT) return std::string("the desktop has no launcher (") + kDesktopLauncher + ")";
    return std::string(kDesktopLauncher) + " could not be started: " + std::strerror(error);
}

std::string DesktopOpenStatusText(int status) {
    // xdg-open's documented exit codes.
    switch (status) {
    case 2: return "the file is not there";
    case 3: return "the desktop has no program to show it";
    case 4: return "the program meant to show it failed";
    }
    if (status > 128) return std::string(kDesktopLauncher) + " was ended by signal " + std::to_string(status - 128);
    return std::string(kDesktopLauncher) + " ended with status " + std::to_string(status);
}

}  // namespace platform::files
