// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A second user for the tests where ownership and rights matter: files
// given to uid/gid 65534, and pieces of a test run as that user in a child
// process. Only root can do either; such tests skip without it.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

inline bool IsRoot() { return geteuid() == 0; }

// Gives the file (or the link itself) to the other user.
inline bool GiveToOther(const std::string& path) { return lchown(path.c_str(), kOtherUid, kOtherGid) == 0; }

// Runs fn in a child that has become the other user; returns fn's result
// (0..254), or 255 when the switch failed or the child did not exit.
inline int RunAsOther(const std::function<int()>& fn) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return 255;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
            setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
            _exit(255);
        _exit(fn() & 0xff);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}
