// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/options.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "headless/version_text.h"
#include "platform/port/port_name.h"

namespace headless {
namespace {

// Turns the argument words into settings or an exit code in one pass from left to right.
// ParseOptions cuts the name off at "=", ValueOf finds the value and TakeValue checks and stores
// it. The first wrong word ends the pass, while help and version are only noted and answered after
// the last word, so a mistake behind them still counts. Options stored before an error keep their
// new values.
void PrintHelp(FILE* out) {
    std::fputs(
        "Usage: snapdeck --headless [--serial SERIAL] [--log-level LEVEL] [--log-file FILE] [--virtual]\n"
        "Holds a Canon camera attached by USB open without a display and serves the\n"
        "command port for scripts (snapdeck-cmd), as the desktop program does.\n"
        "\n"
        "Options:\n"
        "  --serial SERIAL    use the camera with this serial number; the port is then\n"
        "                     Snapdeck-SERIAL (snapdeck-cmd --serial SERIAL), so one\n"
        "                     instance per camera can run\n"
        "  --log-level LEVEL  debug, info (the default), warn or error: the least\n"
        "                     important log entries written to standard error\n"
        "  --log-file FILE    append the log to FILE too\n"
        "  --virtual          use the built-in virtual camera (SNAPDECK_USB=virtual)\n"
        "  -h, --help         print this help and exit\n"
        "  --version          print the version and exit\n"
        "\n"
        "Waits for the camera when none is attached and takes it up again when it\n"
        "comes back. Ends on SIGTERM, SIGINT, SIGHUP or the port's QUIT, leaving the\n"
        "camera as the desktop program does.\n"
        "Exit status: 0 normal end, 20 a required service is missing, Snapdeck is\n"
        "already running, or the command line is wrong.\n",
        out);
}

// The match is exact, case included; no value means that the name is unknown, which the caller
// turns into an error text.
std::optional<LogThreshold> ThresholdNamed(std::string_view name) {
    if (name == "debug") return LogThreshold::Debug;
    if (name == "info") return LogThreshold::Info;
    if (name == "warn") return LogThreshold::Warn;
    if (name == "error") return LogThreshold::Error;
    return std::nullopt;
}

// The option's value: after "=" or the next word. Null when it has none.
const char* ValueOf(int argc, char** argv, int* i, std::string_view name) {
    const std::string_view arg = argv[*i];
    // The length is compared first, because for a bare "--serial" there is no character behind the
    // name to look at. With "--serial=AB" the name has 8 characters, so "=" is at index 8 and the
    // value starts at index 9.
    if (arg.size() > name.size() && arg[name.size()] == '=') return argv[*i] + name.size() + 1;
    if (*i + 1 >= argc) return nullptr;
    // Moves the caller's index as well, so that its loop does not read the value as an option of
    // its own.
    return argv[++*i];
}

// One option with a value into *options; an error text when it is wrong.
std::string TakeValue(std::string_view name, const char* value, Options* options) {
    if (!value) return "option '" + std::string(name) + "' needs a value";
    if (name == "--serial") {
        if (!platform::port::SerialUsable(value))
            return "--serial: '" + std::string(value) + "' is no serial number (letters, digits, '.', '_', '-')";
        options->serial = value;
    } else if (name == "--log-level") {
        const std::optional<LogThreshold> level = ThresholdNamed(value);
        if (!level) return "--log-level: '" + std::string(value) + "' is not debug, info, warn or error";
        options->logLevel = *level;
    } else {
        // Only --log-file is left here, as the caller passes no other names. "--log-file=" yields
        // an empty text and not null; stored, it would mean no log file at all.
        if (!*value) return "--log-file needs a file name";
        options->logFile = value;
    }
    return {};
}

}  // namespace

std::optional<int> ParseOptions(int argc, char** argv, FILE* out, FILE* err, Options* options) {
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Without "=" the search finds nothing and the name is the whole word. The options without
        // a value are compared with arg instead, so "--virtual=1" is refused as unknown.
        const std::string_view name = arg.substr(0, arg.find('='));
        if (name == "--serial" || name == "--log-level" || name == "--log-file") {
            const std::string why = TakeValue(name, ValueOf(argc, argv, &i, name), options);
            if (!why.empty()) {
                std::fprintf(err, "snapdeck: %s (see snapdeck --headless --help)\n", why.c_str());
                return kExitUsage;
            }
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--virtual") {
            // Replaces a value already in the environment, so the option wins over it.
            setenv("SNAPDECK_USB", "virtual", 1);
        } else if (arg != "--headless" && arg != "--wait-for-camera") {  // it always waits
            std::fprintf(err, "snapdeck: %s '%s' (see snapdeck --headless --help)\n",
                         arg.starts_with("-") ? "unknown option" : "unexpected argument", argv[i]);
            return kExitUsage;
        }
    }
    if (help) PrintHelp(out);
    // Help wins when both were asked for.
    if (!help && version) std::fprintf(out, "Snapdeck %s\n", SNAPDECK_VERSION_TEXT);
    if (help || version) return 0;
    return std::nullopt;
}

}  // namespace headless
