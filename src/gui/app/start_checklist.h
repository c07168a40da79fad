// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What to check when the program ends without a camera session, for a user
// who started it from a terminal.

#include <cstdio>
#include <string>
#include <vector>

class LogList;

// The checklist: the camera on and in its PC mode, the cable, the
// permission and the udev rule, another program holding the camera. `found`
// are the reasons the log gave (who holds the camera, which device node
// lacks permission); they are named first. `helpFile` is the help document.
std::string StartChecklist(const std::vector<std::string>& found, const std::string& helpFile);

// The reasons the log recorded for a camera it could not use.
std::vector<std::string> CameraReasons(const LogList& log);

// Prints the checklist to stderr when that is a terminal; otherwise nothing.
void PrintStartChecklist();
