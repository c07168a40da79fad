#include "gui/app/program.h"
#include "main/command_line.h"

int main(int argc, char** argv) {
    if (std::optional<int> code = HandleCommandLine(argc, argv, stdout, stderr)) return *code;
    return RunProgram(argc, argv);
}
