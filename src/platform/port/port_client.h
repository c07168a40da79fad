#pragma once
// The client side of the command port, as snapdeck-cmd uses it.

#include <string>
#include <string_view>
#include <vector>

namespace platform::port {

// snapdeck-cmd's exit status.
enum ClientExit : int {
    kExitOk = 0,        // the command ran and succeeded (TakeShoot: result 1)
    kExitFailed = 5,    // it ran and failed
    kExitRefused = 10,  // the port refused it (unknown command, template error)
    kExitNoPort = 20,   // no port answered
};

// One request line (without "\n") from a command and its arguments as
// separate words: arguments that hold blanks are quoted. For commands whose
// template the client knows (TakeShoot), the arguments are parsed by it and
// file arguments made absolute against `cwd`; a line the template refuses
// is passed on as it is, so the port gives the error.
std::string BuildCommandLine(const std::vector<std::string>& words, const std::string& cwd);

// The exit status a reply line stands for; kExitNoPort for anything that is
// not a reply.
int ExitCodeForReply(std::string_view reply);

// Sends `line` to the port at `path` and waits for the reply line (without
// its "\n"). Blocks for at most `timeoutMs` milliseconds, without limit when
// negative. The port must belong to this user. Returns false with *error
// when no reply came (no port, refused connection, port gone, time-out).
bool SendCommand(const std::string& path, const std::string& line, int timeoutMs, std::string* reply,
                 std::string* error);

}  // namespace platform::port
