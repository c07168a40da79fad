// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client side of the command port, as snapdeck-cmd uses it.

#include <string>
#include <string_view>
#include <vector>

namespace platform::port {

// snapdeck-cmd's exit status.
enum ClientExit : int {
    kExitOk = 0,         // the command ran and succeeded (TakeShoot: result 1)
    kExitFailed = 5,     // it ran and failed
    kExitRefused = 10,   // the port refused it (unknown command, template error)
    kExitNoPort = 20,    // no port answered
    kExitTimedOut = 30,  // -t ran out before the command started; it will not run
    kExitStarted = 31,   // -t ran out after the command started; it goes on
};

// How a command fared on its way to the port and back.
enum class Delivery {
    Replied,   // *reply holds the port's answer
    NoPort,    // no port, or not ours, or it went away without an answer
    TimedOut,  // not started when the time ran out; withdrawn
    Started,   // started, but no answer when the time ran out
};

// One request line (without "\n") from a command and its arguments as
// separate words: arguments that hold blanks are quoted. For commands whose
// template the client knows (TakeShoot), the arguments are parsed by it and
// file arguments made absolute against `cwd`; a line the template refuses
// is passed on as it is, so the port gives the error.
std::string BuildCommandLine(const std::vector<std::string>& words, const std::string& cwd);

// Why the arguments of a command whose template the client knows do not fit
// it (the port's own error text, e.g. "required argument missing"); empty
// when they fit or the command is not one the client knows.
std::string CheckArguments(const std::vector<std::string>& words);

// The exit status a reply line stands for; kExitNoPort for anything that is
// not a reply.
int ExitCodeForReply(std::string_view reply);

// Sends `line` to the port at `path` and waits for the reply line (without
// its "\n"), waiting its turn while the port serves other clients. Blocks
// for at most `timeoutMs` milliseconds, without limit when negative. When
// the time runs out the client hangs up, which withdraws a command that
// has not started; the result tells whether it had. The port must belong
// to this user. *error says what went wrong when there is no reply.
Delivery Deliver(const std::string& path, const std::string& line, int timeoutMs, std::string* reply,
                 std::string* error);

// Deliver() for callers that only need the reply: false when none came.
bool SendCommand(const std::string& path, const std::string& line, int timeoutMs, std::string* reply,
                 std::string* error);

// The exit status for a delivery (the reply's own for Replied).
int ExitCodeFor(Delivery delivery, std::string_view reply);

}  // namespace platform::port
