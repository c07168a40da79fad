// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's command port: a Unix-domain stream socket through which
// scripts send commands (see snapdeck-cmd). Its path is
// <runtime directory>/<base name>.sock (files/private_dir.h; PortPath() for
// a runtime directory whose path is too long for a socket); the directory
// is 0700, the socket 0600, and only peers of one user (by default our own
// effective user, checked with SO_PEERCRED) are served. A lock file in the
// runtime directory, taken before anything else, makes the port the proof
// that an instance is running.
//
// Protocol, one line each way, lines end in "\n" (a "\r" before it is
// dropped), at most kMaxLineLength bytes without it:
//   request:  [+]<command> [<arguments>]
//             the command name matches without regard to case; the
//             arguments are parsed by the command's template
//             (arg_template.h). A leading "+" asks to be told when the
//             command starts, and withdraws it if the client hangs up
//             before then (snapdeck-cmd's time-out).
//   reply:    STARTED                   only after "+": the handler is
//                                       being called; the reply follows
//             OK <rc>[ <result>]        the command ran and succeeded
//             FAILED <rc>[ <result>]    the command ran and failed
//             ERROR 10 <message>        the port refused the line (unknown
//                                       command, template error, over-long
//                                       line, no line in time); nothing ran
// <rc> is the handler's return code in decimal; <result> is free text
// without line breaks. A client may send several lines on one connection;
// they are taken one at a time and answered in order.
//
// Load: at most kMaxConnections clients are served at once; the others wait
// in the socket's queue until one leaves. When every slot is taken and a
// client waits, the client that has waited longest for its own next line
// (connected or last answered earliest) gives way: it is told "ERROR 10
// port busy" and closed, and the waiting one takes its slot. That client
// has nothing of its own waiting or unread, and has either sent part of a
// line with nothing more to read (a client sends its line whole), or sent
// nothing at all for kSilentGrace. So clients that trickle their bytes
// cannot lock out one that sends its line at once. Out of file
// descriptors, the listener rests kAcceptPause (warned once) instead of
// spinning. Once open() has taken the instance lock it holds it until the
// port is destroyed, whatever becomes of the socket. A client must send a complete
// line within the idle time (kDefaultIdleTimeout) of connecting or of its
// last answer, or it is told so and closed, so idle clients cannot lock
// scripts out. Each handleEvents() takes at most kLinesPerTurn lines (or
// reads) in all, one per client in turn; the descriptor stays readable
// while more wait.
//
// "One thing at a time": reading and parsing happen in handleEvents(), which
// never runs a handler, so it is safe to call while the application is
// asleep or inside a nested event loop. Parsed requests wait in a queue; the
// application runs them with runNext()/runPending() when it is idle. A
// handler receives a Request and answers it with reply(), at once or later;
// until it has answered, no other request runs. A request whose client has
// gone still runs (unless it asked with "+"); its reply is dropped.
//
// Not thread-safe: use it from one thread.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port/arg_template.h"

namespace platform::port {

inline constexpr char kPortBaseName[] = "Snapdeck";
inline constexpr size_t kMaxLineLength = 8192;
inline constexpr size_t kMaxConnections = 16;
inline constexpr long kRefusedRc = 10;
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout{10000};
inline constexpr int kLinesPerTurn = 64;
inline constexpr char kStartedLine[] = "STARTED";

struct Reply {
    bool ok = true;
    long rc = 0;
    std::string result;

    static Reply Success(long rc = 0, std::string result = {}) { return {true, rc, std::move(result)}; }
    static Reply Failure(long rc, std::string result = {}) { return {false, rc, std::move(result)}; }
};

// The reply line for `reply`, with its "\n".
std::string FormatReply(const Reply& reply);

// One parsed command, handed to its handler. Copies share the request.
class Request {
public:
    Request() = default;

    // The command's name as registered, and its arguments, one per item of
    // its template.
    const std::string& command() const;
    const std::vector<Arg>& args() const;

    // Answers the request. Only the first call counts; later ones, and
    // calls after the port has gone, do nothing. When every copy of a
    // request is gone without an answer, it is answered "FAILED 0".
    void reply(const Reply& reply) const;
    bool replied() const;

private:
    friend class CommandPort;
    struct State;
    explicit Request(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

using Handler = std::function<void(Request)>;

struct Command {
    std::string name;
    std::string argTemplate;
    Handler handler;
};

// A request line taken apart (CommandPort::parseLine).
struct ParsedLine {
    bool ok = false;
    bool notify = false;  // it began with "+"
    std::string command;  // the name as registered
    std::vector<Arg> args;
    std::string error;  // why it is refused, when !ok
};

// The socket path of the port named `baseName`, or empty when the runtime
// directory is missing or fails its checks. Creates the directories only
// with `create`. Where the runtime directory's path is too long for a
// socket address, the socket lives in the short private directory under
// the temporary location, under a name made from the long path; *note (when
// given) then says so.
std::string PortPath(std::string_view baseName = kPortBaseName, bool create = false, std::string* note = nullptr);

// True when a port of that name accepts connections: an instance is
// running. Does not block.
bool PortIsLive(std::string_view baseName = kPortBaseName);

class CommandPort {
public:
    enum class OpenResult {
        Opened,
        InstanceRunning,  // another instance holds the port (exit code 20)
        Failed,           // no usable runtime directory or socket; see error()
    };

    explicit CommandPort(std::string baseName = kPortBaseName);
    ~CommandPort();
    CommandPort(const CommandPort&) = delete;
    CommandPort& operator=(const CommandPort&) = delete;

    // Creates the socket. A socket file left by an instance that has ended
    // is replaced. Does not block.
    OpenResult open();
    // Stops serving: the clients are let go and the socket is removed; the
    // instance lock stays until the port is destroyed.
    void stopServing();
    const std::string& error() const;
    // The socket's path once open() has chosen it.
    const std::string& path() const;
    // What open() had to choose for itself and the user should know (a
    // runtime directory that was not used, a socket moved for a long path).
    const std::vector<std::string>& notes() const;

    // Receives what the port has to tell the user while it runs (out of file
    // descriptors), once per episode.
    void setWarningHandler(std::function<void(const std::string&)> warn);

    // How long a client may take to send a complete line (tests shorten it).
    void setIdleTimeout(std::chrono::milliseconds timeout);

    // A descriptor that becomes readable when handleEvents() has work to
    // do (an epoll instance over the socket and its clients); -1 before
    // open(). Watch it with a read notifier.
    int fd() const;

    // Accepts clients, reads and parses their lines, queues requests,
    // answers refused lines and writes replies. Never blocks, never runs a
    // handler.
    void handleEvents();

    // Registers a command. Returns false (with *error) for an empty or
    // repeated name or a malformed template.
    bool addCommand(Command command, std::string* error = nullptr);
    // Takes a request line (without "\n") apart by the registered commands;
    // handleEvents() queues what this accepts and refuses the rest.
    ParsedLine parseLine(std::string_view line) const;
    // The built-in commands QUIT, HIDE and SHOW (no arguments), each calling
    // the given function and answering "OK 0". A null function leaves its
    // command out.
    void addBuiltins(std::function<void()> quit, std::function<void()> hide, std::function<void()> show);

    // Requests waiting to run.
    bool hasPending() const;
    // The registered name of the command that runs next; empty when none
    // waits.
    std::string nextCommand() const;
    // True while a request's handler has not answered yet.
    bool busy() const;
    // Runs the oldest waiting request, unless one is still unanswered.
    // Returns true when a handler was called.
    bool runNext();
    // Runs waiting requests in order until the queue is empty or one has
    // not been answered by the time its handler returns.
    void runPending();

    // Serve peers of this user instead of our own (tests).
    void setPeerUid(uid_t uid);

private:
    friend class Request;
    struct Core;
    std::shared_ptr<Core> m_core;
};

}  // namespace platform::port
