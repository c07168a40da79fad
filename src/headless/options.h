// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// snapdeck --headless's command line. Needs neither a display nor a camera.

#include <cstdio>
#include <optional>
#include <string>

namespace headless {

inline constexpr int kExitUsage = 20;

// Which log entries reach standard error and the log file, from the least
// to the most important; each level shows itself and those after it.
enum class LogThreshold { Debug, Info, Warn, Error };

struct Options {
    std::string serial;   // the camera's serial number; empty: the first camera
    std::string logFile;  // appended to as well as standard error; empty: none
    LogThreshold logLevel = LogThreshold::Info;
};

// Reads the options (--headless itself, and --wait-for-camera, which is
// what the headless program always does, are taken and ignored). Returns the
// exit code when the command line has been dealt with in full (--help,
// --version: 0; a wrong one: a one-line error on `err` and kExitUsage),
// nothing when the program is to start. --virtual selects the virtual
// camera by setting SNAPDECK_USB.
std::optional<int> ParseOptions(int argc, char** argv, FILE* out, FILE* err, Options* options);

}  // namespace headless
