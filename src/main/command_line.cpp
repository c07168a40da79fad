// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "gui/app/version.h"
#include "platform/files/paths.h"

namespace {

// Reads the desktop program's arguments in one pass, keeping Qt's options apart from the program's
// own. QtOption recognises the former by table, and HandleCommandLine collects them with their
// values in qtArgs, while the program's own choices go into environment variables. An exit code is
// returned when the run ends here, and nothing when the program is to go on. Help and version wait
// until all words are read, so a wrong word after them still gives the error.
void PrintHelp(FILE* out) {
    const std::string help = platform::files::ResolvePath("PROGDIR:Docs/Snapdeck.html");
    std::fprintf(out,
                 "Usage: snapdeck [--virtual] [--wait-for-camera]\n"
                 "       snapdeck --headless [OPTION...]  (see snapdeck --headless --help)\n"
                 "Remote-controls a Canon camera attached by USB: takes pictures into files, shows\n"
                 "and records the live viewfinder, lists and changes the camera's properties.\n"
                 "\n"
                 "Options:\n"
                 "  --virtual    use the built-in virtual camera (the same as SNAPDECK_USB=virtual)\n"
                 "  --wait-for-camera\n"
                 "               without a camera, keep the camera window open with what to\n"
                 "               check, and go on once a camera is there (the desktop menu's\n"
                 "               start)\n"
                 "  --headless   hold the camera open for scripts without a display\n"
                 "  -h, --help   print this help and exit\n"
                 "  --version    print the version and exit\n"
                 "Qt's standard options (-style, -platform, -display, ...) work as in any Qt\n"
                 "program.\n"
                 "\n"
                 "Scripts take pictures with: snapdeck-cmd TakeShoot FILE\n"
                 "Exit status: 0 normal end, 10 no camera found or its session could not be\n"
                 "opened (without --wait-for-camera), 20 a required service is missing,\n"
                 "Snapdeck is already running, or the command line is wrong.\n"
                 "\n"
                 "Help document: %s\n"
                 "Manual pages: snapdeck(1), snapdeck-cmd(1)\n",
                 help.c_str());
}

// Qt's own options, which every Qt program takes: those with a value, then
// the plain ones.
constexpr std::string_view kQtValueOptions[] = {"platform",
                                                "platformpluginpath",
                                                "platformtheme",
                                                "plugin",
                                                "qwindowgeometry",
                                                "qwindowicon",
                                                "qwindowtitle",
                                                "session",
                                                "display",
                                                "geometry",
                                                "name",
                                                "title",
                                                "style",
                                                "stylesheet",
                                                "dialogs",
                                                "fontengine",
                                                "qmljsdebugger",
                                                "visual",
                                                "ncols",
                                                "cmap",
                                                "inputstyle",
                                                "im"};
// These never take the next word: in "-reverse FILE", FILE is looked at as an argument of its own
// and refused.
constexpr std::string_view kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The option's name without its dashes and value, when arg is one of Qt's.
std::string_view QtOption(std::string_view arg, bool* takesValue) {
    // A lone "-" is too short to hold a name. Checking the length first also makes the look at
    // arg[1] below possible.
    if (arg.size() < 2 || arg[0] != '-') return {};
    // One dash or two are the same here: "-style=fusion" and "--style=fusion" both come down to
    // "style".
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    name = name.substr(0, name.find('='));
    // What is returned is the table's entry and not a piece of arg, so it stays valid for the
    // whole run. *takesValue is set only on a match.
    for (std::string_view o : kQtValueOptions)
        if (name == o) return *takesValue = true, o;
    for (std::string_view o : kQtFlagOptions)
        if (name == o) return *takesValue = false, o;
    return {};
}

}  // namespace

std::optional<int> HandleCommandLine(int argc, char** argv, FILE* out, FILE* err, std::vector<std::string>* qtArgs) {
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool takesValue = false;
        // Qt's names are tried first, and a word found among them never reaches the program's own
        // comparisons below.
        if (const std::string_view option = QtOption(arg, &takesValue); !option.empty()) {
            // Qt reads it, as in any Qt program; a value may follow as the
            // next word or after "=".
            if (qtArgs) qtArgs->push_back(arg);
            // Null when there is no "=". "-style=" has a value, though an empty one, and so does
            // not take the next word.
            const char* value = std::strchr(arg, '=');
            if (value) ++value;
            if (takesValue && !value) {
                if (i + 1 >= argc) {
                    std::fprintf(err, "snapdeck: option '%s' needs a value (see snapdeck --help)\n", arg);
                    return kExitUsage;
                }
                // The index moves on so that the value is not examined as an option. It is handed
                // over as a second word, whereas the "=" form has already gone over as one.
                value = argv[++i];
                if (qtArgs) qtArgs->push_back(value);
            }
            // The display is looked at before Qt starts: it must see the same one.
            if (option == "platform") setenv("QT_QPA_PLATFORM", value, 1);
            // Both names are in the table of options with a value, so value cannot be null at
            // either call. The last argument lets the command line replace what the environment
            // held, and a repeated option replace the earlier one.
            if (option == "display") setenv("DISPLAY", value, 1);
            continue;
        }
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            help = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            version = true;
        } else if (std::strcmp(arg, "--virtual") == 0) {
            setenv("SNAPDECK_USB", "virtual", 1);
        } else if (std::strcmp(arg, "--wait-for-camera") == 0) {
            // Only sets a variable, as --virtual does; the parser returns no settings apart from
            // qtArgs.
            setenv("SNAPDECK_WAIT_FOR_CAMERA", "1", 1);
        } else {
            std::fprintf(err, "snapdeck: %s '%s' (see snapdeck --help)\n",
                         arg[0] == '-' ? "unknown option" : "unexpected argument", arg);
            // Ends at the first unknown word. Variables set for the words before it stay set.
            return kExitUsage;
        }
    }
    // Help comes before version, so with both given only the help is printed.
    if (help) {
        PrintHelp(out);
        return 0;
    }
    if (version) {
        std::fprintf(out, "Snapdeck %s\n", app::VersionText());
        return 0;
    }
    // No exit code: the command line was accepted and the start goes on.
    return std::nullopt;
}
