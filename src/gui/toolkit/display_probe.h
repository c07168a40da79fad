// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The first entry of the service table: the Qt platform plugin and its
// display. Qt aborts when its plugin cannot connect, so the display is
// probed before the application object exists.

#include <string>

namespace toolkit {

struct DisplayProbe {
    std::string plugin;  // the name in "Can't open %s v%lu"
    bool ok = false;
};

inline constexpr unsigned long kQtMinimumVersion = 6;

// Picks the platform plugin Qt would use (QT_QPA_PLATFORM, else wayland in
// a Wayland session, else xcb) and checks that it can reach its display.
// On success QT_QPA_PLATFORM is set to that plugin, so Qt uses the one that
// was checked. Connects to the display once and disconnects again.
DisplayProbe ProbeDisplay();

}  // namespace toolkit
