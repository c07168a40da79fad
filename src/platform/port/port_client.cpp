#include "platform/port/port_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/files/paths.h"
#include "platform/port/arg_template.h"
#include "platform/port/command_port.h"

namespace platform::port {
namespace {

// A reply is one short line; anything longer is not our port speaking.
constexpr size_t kMaxReplyLength = kMaxLineLength + 64;

struct KnownCommand {
    const char* name;
    const char* argTemplate;
    const char* fileKeyword;  // the argument that names a file, or null
};

constexpr KnownCommand kKnownCommands[] = {
    {"TakeShoot", "PICTURE/A", "PICTURE"},
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 32) : a[i];
        const char y = b[i] >= 'a' && b[i] <= 'z' ? char(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

long long NowMs() {
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::string BuildCommandLine(const std::vector<std::string>& words, const std::string& cwd) {
    if (words.empty()) return {};
    const KnownCommand* known = nullptr;
    for (const KnownCommand& k : kKnownCommands)
        if (EqualNoCase(k.name, words[0])) known = &k;
    std::optional<ArgTemplate> t;
    if (known) t = ArgTemplate::Compile(known->argTemplate);

    std::string args;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (i > 1) args += ' ';
        // KEYWORD=value keeps its keyword outside the quotes.
        const size_t eq = w.find('=');
        if (t && eq != std::string::npos && t->find(std::string_view(w).substr(0, eq)) >= 0)
            args += w.substr(0, eq + 1) + QuoteArg(std::string_view(w).substr(eq + 1));
        else
            args += QuoteArg(w);
    }
    const std::string plain = args.empty() ? words[0] : words[0] + " " + args;
    if (!t) return plain;

    const ArgResult parsed = t->parse(args);
    if (!parsed.ok) return plain;
    const int fileItem = known->fileKeyword ? t->find(known->fileKeyword) : -1;
    std::string line = words[0];
    for (size_t i = 0; i < parsed.args.size(); ++i) {
        const Arg& arg = parsed.args[i];
        if (!arg.given) continue;
        const TemplateItem& item = t->items()[i];
        line += " " + item.names[0];
        if (item.isSwitch) continue;
        const std::string value = int(i) == fileItem ? files::MakeAbsolute(arg.text, cwd) : arg.text;
        line += "=" + QuoteArg(value);
    }
    return line;
}

int ExitCodeForReply(std::string_view reply) {
    auto startsWith = [&](std::string_view word) {
        return reply.size() > word.size() && reply.substr(0, word.size()) == word && reply[word.size()] == ' ';
    };
    if (startsWith("OK")) return kExitOk;
    if (startsWith("FAILED")) return kExitFailed;
    if (startsWith("ERROR")) return kExitRefused;
    return kExitNoPort;
}

bool SendCommand(const std::string& path, const std::string& line, int timeoutMs, std::string* reply,
                 std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return fail("no port");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail(path + ": " + std::strerror(errno));
    // Talk only to a port of our own user: another user's socket could
    // capture the command or fake a reply.
    ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid())
        return fail(path + ": the port belongs to another user");

    const std::string out = line + "\n";
    for (size_t sent = 0; sent < out.size();) {
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(path + ": " + std::strerror(errno));
        sent += size_t(n);
    }
    shutdown(fd, SHUT_WR);

    const long long deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : 0;
    std::string in;
    char buf[1024];
    for (;;) {
        const size_t nl = in.find('\n');
        if (nl != std::string::npos) {
            *reply = in.substr(0, nl);
            return true;
        }
        if (in.size() > kMaxReplyLength) return fail(path + ": garbled reply");
        int wait = -1;
        if (timeoutMs >= 0) {
            const long long left = deadline - NowMs();
            if (left <= 0) return fail(path + ": no reply in time");
            wait = int(left);
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(std::string("poll: ") + std::strerror(errno));
        if (ready == 0) continue;  // the deadline check above ends it
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(path + ": " + std::strerror(errno));
        if (n == 0) return fail(path + ": the port closed without a reply");
        in.append(buf, size_t(n));
    }
}

}  // namespace platform::port
