// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/port/port_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/files/paths.h"
#include "platform/port/arg_template.h"
#include "platform/port/command_port.h"
#include "platform/port/commands.h"
#include "platform/port/port_text.h"

namespace platform::port {
namespace {

// A reply is one short line; anything longer is not our port speaking.
constexpr size_t kMaxReplyLength = kMaxLineLength + 64;

// Monotonic, so setting the wall clock cannot stretch or cut a deadline. Only differences between
// two calls mean anything.
long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Matches without regard to case. Null means the client knows no template for the command; both
// callers then leave judging the arguments to the port.
const KnownCommand* FindKnown(std::string_view name) {
    for (const KnownCommand& k : kKnownCommands)
        if (EqualNoCase(k.name, name)) return &k;
    return nullptr;
}

// The words after the command as one argument line, quoted where needed.
std::string ArgumentLine(const std::vector<std::string>& words, const std::optional<ArgTemplate>& t) {
    std::string args;
    // Starts at 1 because words[0] is the command itself; a lone command gives an empty string.
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (i > 1) args += ' ';
        // KEYWORD=value keeps its keyword outside the quotes.
        const size_t eq = w.find('=');
        // Splits only at the first '=' and only when the template knows the keyword. With a
        // keyword FILE, the word "FILE=a b" becomes FILE= followed by the quoted "a b"; with no
        // template, or for an unknown keyword, the whole word is quoted as one.
        if (t && eq != std::string::npos && t->find(std::string_view(w).substr(0, eq)) >= 0)
            args += w.substr(0, eq + 1) + QuoteArg(std::string_view(w).substr(eq + 1));
        else
            args += QuoteArg(w);
    }
    return args;
}

}  // namespace

std::string CheckArguments(const std::vector<std::string>& words) {
    if (words.empty()) return {};
    const KnownCommand* known = FindKnown(words[0]);
    if (!known) return {};
    const std::optional<ArgTemplate> t = ArgTemplate::Compile(known->argTemplate);
    // An empty result therefore also covers a template that does not compile, not just arguments
    // that fit.
    if (!t) return {};
    const ArgResult parsed = t->parse(ArgumentLine(words, t));
    return parsed.ok ? std::string() : parsed.error;
}

// Rewrites arguments that parse into KEYWORD=value form, in template order. Everything else falls
// back to the plain line, words in the order given.
std::string BuildCommandLine(const std::vector<std::string>& words, const std::string& cwd) {
    if (words.empty()) return {};
    const KnownCommand* known = FindKnown(words[0]);
    std::optional<ArgTemplate> t;
    if (known) t = ArgTemplate::Compile(known->argTemplate);

    const std::string args = ArgumentLine(words, t);
    const std::string plain = args.empty() ? words[0] : words[0] + " " + args;
    if (!t) return plain;

    const ArgResult parsed = t->parse(args);
    if (!parsed.ok) return plain;
    // -1 matches no index in the loop below, so a command without a file keyword has no value
    // turned into a path.
    const int fileItem = known->fileKeyword ? t->find(known->fileKeyword) : -1;
    std::string line = words[0];
    for (size_t i = 0; i < parsed.args.size(); ++i) {
        const Arg& arg = parsed.args[i];
        if (!arg.given) continue;
        // parsed.args and items() run in parallel: the same index is the same template item.
        const TemplateItem& item = t->items()[i];
        // Appended piece by piece: " " + string trips GCC 12's -Wrestrict.
        line += ' ';
        line += item.names[0];
        // A switch goes out as its bare keyword, without '=' or a value.
        if (item.isSwitch) continue;
        const std::string value = int(i) == fileItem ? files::MakeAbsolute(arg.text, cwd) : arg.text;
        line += '=';
        line += QuoteArg(value);
    }
    return line;
}

// The status word must be followed by a blank: "OK 1" gives kExitOk, while "OK" alone or "OKAY 1"
// gives kExitNoPort. The size test keeps the index of that blank in range.
int ExitCodeForReply(std::string_view reply) {
    auto startsWith = [&](std::string_view word) {
        return reply.size() > word.size() && reply.substr(0, word.size()) == word && reply[word.size()] == ' ';
    };
    if (startsWith("OK")) return kExitOk;
    if (startsWith("FAILED")) return kExitFailed;
    if (startsWith("ERROR")) return kExitRefused;
    return kExitNoPort;
}

namespace {

// Sets the time a blocking connect may wait for room in a busy port's queue.
void LimitConnectWait(int fd, long long ms) {
    timeval tv{};
    if (ms < 1) ms = 1;  // zero would mean no limit
    // 2500 ms becomes 2 s and 500000 µs. The option applies to the descriptor, so it also limits
    // each later blocking send().
    tv.tv_sec = time_t(ms / 1000);
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// `reply` must not be null and is written only for Replied; `error` may be null.
Delivery Deliver(const std::string& path, const std::string& line, int timeoutMs, std::string* reply,
                 std::string* error) {
    auto fail = [&](Delivery d, std::string why) {
        if (error) *error = std::move(why);
        return d;
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since the copy below needs one more byte for the
    // NUL.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return fail(Delivery::NoPort, "no port");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    // One deadline covers connecting and waiting for the reply. The 0 used for a negative timeout
    // is never compared, as each use of left() is guarded by the sign of timeoutMs.
    const long long deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : 0;
    auto left = [&] { return deadline - NowMs(); };
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(Delivery::NoPort, std::string("socket: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    // A busy port takes clients in turn; connect() waits for room.
    if (timeoutMs >= 0) LimitConnectWait(fd, left());
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR && (timeoutMs < 0 || left() > 0));
    if (rc != 0) {
        // EAGAIN is how a Unix socket's connect() reports that the send timeout ran out. EINTR
        // gets here only once the deadline has passed, or the loop would have retried.
        if (errno == EAGAIN || errno == EINTR)
            return fail(Delivery::TimedOut, path + ": the port was busy for the whole time");
        return fail(Delivery::NoPort, path + ": " + std::strerror(errno));
    }
    // Talk only to a port of our own user: another user's socket could
    // capture the command or fake a reply.
    ucred cred{};
    socklen_t len = sizeof cred;
    // Has to come before the first send. Credentials that cannot be read count as a stranger's.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid())
        return fail(Delivery::NoPort, path + ": the port belongs to another user");

    // "+": tell us when it starts, withdraw it if we hang up before.
    const std::string out = "+" + line + "\n";
    for (size_t sent = 0; sent < out.size();) {
        // send() may take only part of the line, hence the offset. MSG_NOSIGNAL turns a port that
        // has gone into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return fail(Delivery::TimedOut, path + ": the port was busy for the whole time");
        if (n < 0) return fail(Delivery::NoPort, path + ": " + std::strerror(errno));
        sent += size_t(n);
    }
    // Closes the sending half only: the port sees the end of input but can still write its reply.
    shutdown(fd, SHUT_WR);

    std::string in;
    bool started = false;
    // Takes the lines that have come; true once the reply is among them.
    auto takeLines = [&] {
        for (size_t nl; (nl = in.find('\n')) != std::string::npos;) {
            std::string got = in.substr(0, nl);
            in.erase(0, nl + 1);
            // Only the first such line is swallowed; a second one would be handed back as the
            // reply.
            if (got == kStartedLine && !started) {
                started = true;
                continue;
            }
            *reply = std::move(got);
            return true;
        }
        return false;
    };
    char buf[1024];
    for (;;) {
        // Comes before the deadline check, so a reply already read counts even if time has just
        // run out.
        if (takeLines()) return Delivery::Replied;
        // Complete lines have been taken out by now, so this measures a single unfinished line.
        if (in.size() > kMaxReplyLength) return fail(Delivery::NoPort, path + ": garbled reply");
        int wait = -1;
        if (timeoutMs >= 0) {
            const long long ms = left();
            if (ms <= 0) break;
            // Fits an int, since what is left never exceeds timeoutMs.
            wait = int(ms);
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(Delivery::NoPort, std::string("poll: ") + std::strerror(errno));
        if (ready == 0) continue;  // the deadline check above ends it
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Delivery::NoPort, path + ": " + std::strerror(errno));
        // This holds even after the started line: a port that goes away gives NoPort, not Started.
        if (n == 0) return fail(Delivery::NoPort, path + ": the port closed without a reply");
        in.append(buf, size_t(n));
    }

    // Out of time. Hang up first: from then on the port cannot start the
    // command without noticing, so what has arrived by now tells whether
    // it has started.
    shutdown(fd, SHUT_RD);
    // Collects what was queued before the hang-up, without blocking; end of data, an empty queue
    // or an error ends it.
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            in.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // May find the full reply, which then wins over the timeout, or just the started line, which
    // sets `started` for the choice below.
    if (takeLines()) return Delivery::Replied;
    if (started) return fail(Delivery::Started, path + ": no reply in time");
    return fail(Delivery::TimedOut, path + ": not started in time");
}

bool SendCommand(const std::string& path, const std::string& line, int timeoutMs, std::string* reply,
                 std::string* error) {
    // Folds TimedOut and Started into the same false, so a caller cannot tell whether the command
    // is still running.
    return Deliver(path, line, timeoutMs, reply, error) == Delivery::Replied;
}

// `reply` is looked at only for Replied and may be empty otherwise.
int ExitCodeFor(Delivery delivery, std::string_view reply) {
    switch (delivery) {
    case Delivery::Replied: return ExitCodeForReply(reply);
    case Delivery::TimedOut: return kExitTimedOut;
    case Delivery::Started: return kExitStarted;
    case Delivery::NoPort: break;
    }
    return kExitNoPort;
}

}  // namespace platform::port
