// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/program.h"
#include "gui/toolkit/signal_pipe.h"
#include "main/command_line.h"

// Calls CatchBreaksEarly before reading options, then ends with HandleCommandLine's code or hands
// the Qt words to RunProgram.
int main(int argc, char** argv) {
    toolkit::CatchBreaksEarly();
    std::vector<std::string> qtArgs;
    if (std::optional<int> code = HandleCommandLine(argc, argv, stdout, stderr, &qtArgs)) return *code;
    return RunProgram(argc, argv, qtArgs);
}
