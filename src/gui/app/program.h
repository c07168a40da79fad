// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's start-up, main loop and shutdown. Returns the exit code:
// 0 normal end (also after Ctrl-C), 10 when the application could not start
// (no camera, camera start failed), 20 when a required service, or the
// application object, cannot be had (another instance runs).

#include <string>
#include <vector>

// qtArgs: Qt's own options from the command line, for the application object.
int RunProgram(int argc, char** argv, const std::vector<std::string>& qtArgs = {});

inline constexpr int kExitOk = 0;
inline constexpr int kExitInitFailed = 10;
inline constexpr int kExitNoService = 20;
