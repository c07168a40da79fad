// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/headless_exec.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Looks for --headless among the words and, when it is there, replaces this process with the
// headless program, tried first beside the running executable and then in the folder named
// relative to it.
constexpr char kHeadlessName[] = "snapdeck-headless";
}  // namespace

void ExecHeadlessIfAsked(int argc, char** argv) {
    bool asked = false;
    for (int i = 1; i < argc; ++i) asked = asked || std::strcmp(argv[i], "--headless") == 0;
    if (!asked) return;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = ".";
    if (n > 0) {
        dir.assign(self, size_t(n));
        dir.erase(dir.rfind('/'));
    }
    // A missing file in one place must not hide a more telling error, such as EACCES, from the
    // other.
    int error = ENOENT;
    for (const std::string& path :
         {dir + "/" + kHeadlessName, dir + "/" + SNAPDECK_HEADLESS_FROM_BIN + "/" + kHeadlessName}) {
        execv(path.c_str(), argv);
        if (errno != ENOENT) error = errno;
    }
    std::fprintf(stderr, "snapdeck: cannot start the headless program %s/%s/%s: %s\n", dir.c_str(),
                 SNAPDECK_HEADLESS_FROM_BIN, kHeadlessName, std::strerror(error));
    _exit(20);
}
