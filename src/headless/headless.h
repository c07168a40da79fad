// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The headless program: the camera held open and the command port served
// by one thread that sleeps in poll() on the port, a signal self-pipe and
// the USB stack's change descriptor. Idle, it wakes for nothing; a timer
// runs only while a command has asked for one (a Hold's lease) and a look
// at the bus only while a camera that came back still refuses its session.

#include "headless/options.h"

namespace headless {

// Runs until SIGTERM, SIGINT, SIGHUP or the port's QUIT; the exit code
// (0, or kExitUsage when a service is missing or an instance is running).
// The break signals must be blocked before (BlockBreakSignals).
int RunHeadless(const Options& options);

}  // namespace headless
