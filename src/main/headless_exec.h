// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// snapdeck --headless runs the headless program in place of the desktop
// one, before the desktop program has done anything, so that the process
// never has a display library mapped.

// With --headless among the words: execs the headless program with the
// same words, found beside this program (the build tree) or in the
// installed libexec folder. Returns only without --headless; ends the
// process with status 20 when the headless program cannot be started.
void ExecHeadlessIfAsked(int argc, char** argv);
