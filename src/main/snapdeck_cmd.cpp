// snapdeck-cmd: sends one command to a running Snapdeck and prints its reply.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/port/command_port.h"
#include "platform/port/port_client.h"

namespace {

constexpr char kUsage[] = "usage: snapdeck-cmd [-t SECONDS] COMMAND [ARGUMENT...]\n";

constexpr char kHelp[] =
    "Sends one command to the running Snapdeck and prints its reply.\n"
    "\n"
    "  -t SECONDS  give up after this long; without it, wait as long as\n"
    "              Snapdeck runs (a command waits its turn behind others)\n"
    "  --help      show this text\n"
    "\n"
    "Commands: TakeShoot PICTURE (a relative name is taken from the current\n"
    "directory, RAM:name is Snapdeck's RAM directory), QUIT, HIDE, SHOW.\n"
    "\n"
    "Exit status:\n"
    "   0  the command ran and succeeded (TakeShoot: the picture is saved)\n"
    "   5  it ran and failed (Snapdeck's log says why)\n"
    "  10  Snapdeck refused it (unknown command, missing or bad argument,\n"
    "      line too long); nothing ran\n"
    "  20  no Snapdeck answered (not running, or it ended without a reply)\n"
    "  30  timed out before the command started; it was withdrawn and\n"
    "      will not run\n"
    "  31  timed out after the command started; it goes on, and Snapdeck's\n"
    "      log tells how it ended\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace platform::port;
    // A reader that goes away (snapdeck-cmd ... | true) must not turn a
    // command's result into a signal death.
    signal(SIGPIPE, SIG_IGN);

    int first = 1;
    int timeoutMs = -1;
    if (first < argc && (std::strcmp(argv[first], "--help") == 0 || std::strcmp(argv[first], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (first < argc && std::strcmp(argv[first], "-t") == 0) {
        char* end = nullptr;
        const long seconds = first + 1 < argc ? std::strtol(argv[first + 1], &end, 10) : -1;
        if (!end || *end || end == argv[first + 1] || seconds < 0 || seconds > INT_MAX / 1000) {
            std::fputs(kUsage, stderr);
            return kExitRefused;
        }
        timeoutMs = int(seconds * 1000);
        first += 2;
    }
    if (first >= argc) {
        std::fputs(kUsage, stderr);
        return kExitRefused;
    }
    const std::vector<std::string> words(argv + first, argv + argc);

    std::vector<char> cwd(PATH_MAX + 1);
    if (!getcwd(cwd.data(), cwd.size())) {
        // A relative file name would land in the program's directory.
        std::fprintf(stderr, "snapdeck-cmd: no working directory: %s\n", std::strerror(errno));
        return kExitRefused;
    }
    const std::string line = BuildCommandLine(words, cwd.data());

    const std::string path = PortPath(kPortBaseName, false);
    std::string reply, error;
    const Delivery delivery =
        path.empty() ? Delivery::NoPort : Deliver(path, line, timeoutMs, &reply, &error);
    switch (delivery) {
    case Delivery::Replied:
        std::printf("%s\n", reply.c_str());
        std::fflush(stdout);  // a closed output changes nothing
        break;
    case Delivery::NoPort:
        std::fprintf(stderr, "snapdeck-cmd: no Snapdeck port answered%s%s\n", error.empty() ? "" : ": ",
                     error.c_str());
        break;
    case Delivery::TimedOut:
        std::fputs("snapdeck-cmd: timed out; the command did not start and will not run\n", stderr);
        break;
    case Delivery::Started:
        std::fputs("snapdeck-cmd: timed out; the command has started and goes on (see Snapdeck's log)\n", stderr);
        break;
    }
    return ExitCodeFor(delivery, reply);
}
