// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// snapdeck's command line: --help, --version and --virtual. Needs neither a
// display nor a camera.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kExitUsage = 20;  // a usage error, like a missing service

// Handles the options. Returns the exit code when the command line has been
// dealt with in full (--help, --version: 0; an unknown option or an argument:
// a one-line error on `err` and kExitUsage), nothing when the program is to
// start. --virtual selects the virtual camera by setting SNAPDECK_USB. Qt's
// standard options (-style fusion, -platform xcb, ...) are accepted and put,
// with their values, into *qtArgs for the application object.
std::optional<int> HandleCommandLine(int argc, char** argv, FILE* out, FILE* err,
                                     std::vector<std::string>* qtArgs = nullptr);
