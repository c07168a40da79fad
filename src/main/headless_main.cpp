// SPDX-License-Identifier: GPL-3.0-or-later
// snapdeck --headless: the camera held open without a display.
#include <csignal>

#include "headless/break_signals.h"
#include "headless/headless.h"
#include "headless/options.h"

int main(int argc, char** argv) {
    // Before anything else, so that no break can cut the start short.
    headless::BlockBreakSignals();
    // The log goes to standard error: a reader of it that goes away must
    // not end the program (the port's sockets and the files take care of
    // themselves).
    signal(SIGPIPE, SIG_IGN);
    headless::Options options;
    if (const std::optional<int> code = headless::ParseOptions(argc, argv, stdout, stderr, &options)) return *code;
    return headless::RunHeadless(options);
}
