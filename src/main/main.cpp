// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/program.h"
#include "gui/toolkit/signal_pipe.h"
#include "main/command_line.h"
#include "main/headless_exec.h"

int main(int argc, char** argv) {
    // The very first step: the headless program has no display library at all.
    ExecHeadlessIfAsked(argc, argv);
    toolkit::CatchBreaksEarly();
    std::vector<std::string> qtArgs;
    if (std::optional<int> code = HandleCommandLine(argc, argv, stdout, stderr, &qtArgs)) return *code;
    return RunProgram(argc, argv, qtArgs);
}
