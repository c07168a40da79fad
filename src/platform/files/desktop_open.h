// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file handed to the desktop's launcher (xdg-open), which picks the
// program that shows it. The launcher's exit status is the only word it
// gives when nothing could show the file, so it is started as a child of
// our own and looked at until it ends, without waiting on it.

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::files {

inline constexpr const char* kDesktopLauncher = "xdg-open";

struct DesktopOpen {
    pid_t pid = -1;  // the launcher, when it started
    int error = 0;   // errno when it could not be started (ENOENT: none on PATH)
};

// Starts the launcher (found on PATH) for `path`, with the signals a child
// should have: default handlers, none blocked.
DesktopOpen StartDesktopOpen(const std::string& path);

// One look at a started launcher: nothing while it runs, else its exit
// status (128 + n when signal n ended it). Reaps it once it has ended.
std::optional<int> DesktopOpenStatus(pid_t pid);

// Plain words for why nothing showed the file: a launcher that could not
// start, or its exit status.
std::string DesktopOpenFailure(int error);
std::string DesktopOpenStatusText(int status);

}  // namespace platform::files
