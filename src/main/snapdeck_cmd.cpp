// snapdeck-cmd: sends one command to a running Snapdeck and prints its reply.
//
//   snapdeck-cmd [-t SECONDS] COMMAND [ARGUMENT...]
//
// Exit status: 0 the command ran and succeeded, 5 it ran and failed, 10 the
// port refused it, 20 no port answered. Without -t it waits as long as the
// program lives: a capture can wait behind other work for a long time.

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

void Usage() { std::fputs("usage: snapdeck-cmd [-t SECONDS] COMMAND [ARGUMENT...]\n", stderr); }

}  // namespace

int main(int argc, char** argv) {
    using namespace platform::port;
    int first = 1;
    int timeoutMs = -1;
    if (first < argc && std::strcmp(argv[first], "-t") == 0) {
        char* end = nullptr;
        const long seconds = first + 1 < argc ? std::strtol(argv[first + 1], &end, 10) : -1;
        if (!end || *end || seconds < 0 || seconds > INT_MAX / 1000) {
            Usage();
            return kExitRefused;
        }
        timeoutMs = int(seconds * 1000);
        first += 2;
    }
    if (first >= argc) {
        Usage();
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
    if (path.empty() || !SendCommand(path, line, timeoutMs, &reply, &error)) {
        std::fprintf(stderr, "snapdeck-cmd: no Snapdeck port answered%s%s\n", error.empty() ? "" : ": ",
                     error.c_str());
        return kExitNoPort;
    }
    std::printf("%s\n", reply.c_str());
    return ExitCodeForReply(reply);
}
