#include "main/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "gui/app/version.h"
#include "platform/files/paths.h"

namespace {

void PrintHelp(FILE* out) {
    const std::string help = platform::files::ResolvePath("PROGDIR:Docs/Snapdeck.html");
    std::fprintf(out,
                 "Usage: snapdeck [--virtual]\n"
                 "Remote-controls a Canon camera attached by USB: takes pictures into files, shows\n"
                 "and records the live viewfinder, lists and changes the camera's properties.\n"
                 "\n"
                 "Options:\n"
                 "  --virtual    use the built-in virtual camera (the same as SNAPDECK_USB=virtual)\n"
                 "  -h, --help   print this help and exit\n"
                 "  --version    print the version and exit\n"
                 "\n"
                 "Scripts take pictures with: snapdeck-cmd TakeShoot FILE\n"
                 "Exit status: 0 normal end, 10 no camera found or its session could not be\n"
                 "opened, 20 a required service is missing, Snapdeck is already running, or\n"
                 "the command line is wrong.\n"
                 "\n"
                 "Help document: %s\n"
                 "Manual pages: snapdeck(1), snapdeck-cmd(1)\n",
                 help.c_str());
}

}  // namespace

std::optional<int> HandleCommandLine(int argc, char** argv, FILE* out, FILE* err) {
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            help = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            version = true;
        } else if (std::strcmp(arg, "--virtual") == 0) {
            setenv("SNAPDECK_USB", "virtual", 1);
        } else {
            std::fprintf(err, "snapdeck: %s '%s' (see snapdeck --help)\n",
                         arg[0] == '-' ? "unknown option" : "unexpected argument", arg);
            return kExitUsage;
        }
    }
    if (help) {
        PrintHelp(out);
        return 0;
    }
    if (version) {
        std::fprintf(out, "Snapdeck %s\n", app::VersionText());
        return 0;
    }
    return std::nullopt;
}
