// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every test starts from the program's defaults: whatever SNAPDECK_*
// variables the caller's shell has (a virtual camera's faults, its button,
// another stack) are dropped before the test sets its own.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

// Removes every SNAPDECK_* variable but those named in keep.
inline void ClearProgramEnvironment(const std::vector<std::string>& keep = {}) {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "SNAPDECK_", 9) != 0) continue;
        const char* eq = std::strchr(*e, '=');
        std::string name = eq ? std::string(*e, size_t(eq - *e)) : std::string(*e);
        bool kept = false;
        for (const std::string& k : keep) kept = kept || k == name;
        if (!kept) names.push_back(name);
    }
    for (const std::string& name : names) unsetenv(name.c_str());
}
