#include "platform/port/command_port.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "platform/files/private_dir.h"

namespace platform::port {
namespace {

constexpr int kBacklog = 8;
constexpr size_t kReadChunk = 4096;
// Per event, so that a client that never stops sending cannot hold the
// application in handleEvents().
constexpr int kReadChunksPerEvent = 16;
// Replies a client has not read yet; beyond this its lines wait unread.
constexpr size_t kMaxUnreadReplies = 64 * 1024;
constexpr uint64_t kListenId = 0;

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool FillAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A listener answers at `path`: connect succeeds, or its backlog is full.
bool IsListening(const std::string& path) {
    sockaddr_un addr;
    if (!FillAddress(path, &addr)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool live = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN;
    close(fd);
    return live;
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    return text;
}

std::string RefusalLine(const std::string& message) {
    return "ERROR " + std::to_string(kRefusedRc) + " " + OneLine(message) + "\n";
}

}  // namespace

std::string FormatReply(const Reply& reply) {
    std::string line = (reply.ok ? "OK " : "FAILED ") + std::to_string(reply.rc);
    if (!reply.result.empty()) line += " " + OneLine(reply.result);
    return line + "\n";
}

std::string PortPath(std::string_view baseName, bool create) {
    const std::string dir = files::RuntimeDirectory(create);
    if (dir.empty()) return {};
    return dir + "/" + std::string(baseName) + ".sock";
}

bool PortIsLive(std::string_view baseName) {
    const std::string path = PortPath(baseName, false);
    return !path.empty() && IsListening(path);
}

struct CommandPort::Core : std::enable_shared_from_this<Core> {
    struct Entry {
        Command command;
        ArgTemplate argTemplate;
    };
    struct Connection {
        int fd = -1;
        std::string in, out;
        bool discarding = false;   // inside an over-long line
        bool eof = false;          // the client sends no more
        bool outstanding = false;  // a request of its own waits or runs

        // Whether its next line may be taken now.
        bool ready() const { return !outstanding && out.size() < kMaxUnreadReplies; }
    };

    std::string baseName;
    std::string path;
    std::string error;
    uid_t peerUid = geteuid();
    int listenFd = -1;
    int epollFd = -1;
    int lockFd = -1;
    std::vector<Entry> commands;
    std::map<uint64_t, Connection> connections;
    std::deque<std::shared_ptr<Request::State>> queue;
    uint64_t nextConnId = kListenId + 1;
    uint64_t nextRequestId = 1;
    uint64_t inFlight = 0;  // the request id whose handler has not answered

    ~Core();
    void shutdown();
    void accept();
    void onEvent(uint64_t id, uint32_t events);
    void readFrom(uint64_t id);
    void processLines(uint64_t id);
    void handleLine(uint64_t id, std::string line);
    void send(uint64_t id, const std::string& line);
    void flush(uint64_t id);
    void updateInterest(uint64_t id);
    void maybeClose(uint64_t id);
    void closeConnection(uint64_t id);
    void complete(uint64_t requestId, uint64_t connId, const Reply& reply);
};

struct Request::State {
    std::weak_ptr<CommandPort::Core> core;
    uint64_t id = 0;
    uint64_t connId = 0;
    std::string command;
    std::vector<Arg> args;
    bool replied = false;
    bool started = false;

    ~State() {
        if (started && !replied)
            if (auto c = core.lock()) c->complete(id, connId, Reply::Failure(0));
    }
};

const std::string& Request::command() const {
    static const std::string empty;
    return m_state ? m_state->command : empty;
}

const std::vector<Arg>& Request::args() const {
    static const std::vector<Arg> none;
    return m_state ? m_state->args : none;
}

bool Request::replied() const { return m_state && m_state->replied; }

void Request::reply(const Reply& reply) const {
    if (!m_state || m_state->replied) return;
    m_state->replied = true;
    if (auto c = m_state->core.lock()) c->complete(m_state->id, m_state->connId, reply);
}

CommandPort::Core::~Core() { shutdown(); }

void CommandPort::Core::shutdown() {
    for (auto& [id, conn] : connections) close(conn.fd);
    connections.clear();
    if (listenFd >= 0) {
        close(listenFd);
        unlink(path.c_str());  // ours: we hold the lock
        listenFd = -1;
    }
    if (epollFd >= 0) close(epollFd);
    epollFd = -1;
    // The lock file stays: removing it would let a starting instance lock a
    // file that a later one no longer sees.
    if (lockFd >= 0) close(lockFd);
    lockFd = -1;
}

void CommandPort::Core::accept() {
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN, or a client that left before we took it
        }
        ucred cred {};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != peerUid) {
            close(fd);  // not a word to strangers
            continue;
        }
        if (connections.size() >= kMaxConnections) {
            const std::string line = RefusalLine("too many clients");
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        const uint64_t id = nextConnId++;
        epoll_event ev {};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = id;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close(fd);
            continue;
        }
        connections[id].fd = fd;
    }
}

void CommandPort::Core::onEvent(uint64_t id, uint32_t events) {
    if (!connections.count(id)) return;
    if (events & EPOLLOUT) {
        flush(id);
        processLines(id);  // lines held back while replies were unread
    }
    if (!connections.count(id)) return;
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) readFrom(id);
    if (!connections.count(id)) return;
    // The client has gone altogether: nobody will read a reply.
    if (events & (EPOLLHUP | EPOLLERR)) {
        closeConnection(id);
        return;
    }
    maybeClose(id);
}

void CommandPort::Core::readFrom(uint64_t id) {
    char buf[kReadChunk];
    for (int chunk = 0; chunk < kReadChunksPerEvent; ++chunk) {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        Connection& conn = it->second;
        if (!conn.ready() || conn.eof) return;
        const ssize_t n = recv(conn.fd, buf, sizeof buf, 0);
        if (n > 0) {
            conn.in.append(buf, size_t(n));
        } else if (n == 0) {
            conn.eof = true;
            updateInterest(id);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else {
            closeConnection(id);
            return;
        }
        processLines(id);
    }
}

void CommandPort::Core::processLines(uint64_t id) {
    for (;;) {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        Connection& conn = it->second;
        if (!conn.ready()) return;
        const size_t nl = conn.in.find('\n');
        if (nl == std::string::npos) {
            if (conn.discarding) {
                conn.in.clear();
            } else if (conn.in.size() > kMaxLineLength + 1) {  // room for a "\r"
                conn.in.clear();
                conn.discarding = true;
                send(id, RefusalLine("line too long"));
            } else if (conn.eof && !conn.in.empty()) {
                handleLine(id, std::exchange(conn.in, {}));
                continue;
            }
            return;
        }
        std::string line = conn.in.substr(0, nl);
        conn.in.erase(0, nl + 1);
        if (conn.discarding) {
            conn.discarding = false;  // the end of the refused line
            continue;
        }
        if (line.size() > kMaxLineLength + (line.size() && line.back() == '\r' ? 1 : 0)) {
            send(id, RefusalLine("line too long"));
            continue;
        }
        handleLine(id, std::move(line));
    }
}

void CommandPort::Core::handleLine(uint64_t id, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\0') != std::string::npos) {
        send(id, RefusalLine("bad character in line"));
        return;
    }
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    size_t end = start;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string_view name = std::string_view(line).substr(start, end - start);
    const Entry* entry = nullptr;
    for (const Entry& e : commands)
        if (EqualNoCase(e.command.name, name)) entry = &e;
    if (!entry) {
        send(id, RefusalLine(name.empty() ? "missing command" : "unknown command"));
        return;
    }
    ArgResult parsed = entry->argTemplate.parse(std::string_view(line).substr(end));
    if (!parsed.ok) {
        send(id, RefusalLine(parsed.error));
        return;
    }
    auto state = std::make_shared<Request::State>();
    state->core = weak_from_this();
    state->id = nextRequestId++;
    state->connId = id;
    state->command = entry->command.name;
    state->args = std::move(parsed.args);
    queue.push_back(std::move(state));
    connections[id].outstanding = true;
    updateInterest(id);
}

void CommandPort::Core::send(uint64_t id, const std::string& line) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    it->second.out += line;
    flush(id);
}

void CommandPort::Core::flush(uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    Connection& conn = it->second;
    while (!conn.out.empty()) {
        const ssize_t n = ::send(conn.fd, conn.out.data(), conn.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            conn.out.erase(0, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            closeConnection(id);
            return;
        }
    }
    updateInterest(id);
}

void CommandPort::Core::updateInterest(uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    const Connection& conn = it->second;
    epoll_event ev {};
    // A client with a request in the queue, or with many replies unread, is
    // not read from: its further lines wait in the socket, which bounds what
    // one client can make the port hold.
    if (conn.ready() && !conn.eof) ev.events |= EPOLLIN | EPOLLRDHUP;
    if (!conn.out.empty()) ev.events |= EPOLLOUT;
    ev.data.u64 = id;
    epoll_ctl(epollFd, EPOLL_CTL_MOD, conn.fd, &ev);
}

void CommandPort::Core::maybeClose(uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    const Connection& conn = it->second;
    if (conn.eof && !conn.outstanding && conn.out.empty()) closeConnection(id);
}

void CommandPort::Core::closeConnection(uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    close(it->second.fd);  // also leaves the epoll set
    connections.erase(it);
}

void CommandPort::Core::complete(uint64_t requestId, uint64_t connId, const Reply& reply) {
    if (inFlight == requestId) inFlight = 0;
    auto it = connections.find(connId);
    if (it == connections.end()) return;
    it->second.outstanding = false;
    send(connId, FormatReply(reply));
    if (!connections.count(connId)) return;
    processLines(connId);
    if (!connections.count(connId)) return;
    updateInterest(connId);
    maybeClose(connId);
}

CommandPort::CommandPort(std::string baseName) : m_core(std::make_shared<Core>()) {
    m_core->baseName = std::move(baseName);
}

CommandPort::~CommandPort() = default;

const std::string& CommandPort::error() const { return m_core->error; }
const std::string& CommandPort::path() const { return m_core->path; }
int CommandPort::fd() const { return m_core->epollFd; }
void CommandPort::setPeerUid(uid_t uid) { m_core->peerUid = uid; }

CommandPort::OpenResult CommandPort::open() {
    Core& c = *m_core;
    if (c.listenFd >= 0) return OpenResult::Opened;
    c.shutdown();
    auto fail = [&](std::string why) {
        c.error = std::move(why);
        c.shutdown();
        return OpenResult::Failed;
    };

    std::string dirError;
    const std::string dir = files::RuntimeDirectory(true, &dirError);
    if (dir.empty()) return fail("no private runtime directory: " + dirError);
    c.path = dir + "/" + c.baseName + ".sock";
    sockaddr_un addr;
    if (!FillAddress(c.path, &addr)) return fail(c.path + ": path too long for a socket");

    const std::string lockPath = dir + "/" + c.baseName + ".lock";
    c.lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (c.lockFd < 0) return fail(Errno(lockPath));
    if (flock(c.lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(Errno(lockPath));
        c.shutdown();
        c.error = "an instance is running";
        return OpenResult::InstanceRunning;
    }
    if (IsListening(c.path)) {
        c.shutdown();
        c.error = "an instance is running";
        return OpenResult::InstanceRunning;
    }
    // Whatever is left at the path belonged to an instance that has ended.
    if (unlink(c.path.c_str()) != 0 && errno != ENOENT) return fail(Errno(c.path));

    c.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.listenFd < 0) return fail(Errno("socket"));
    if (bind(c.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const std::string why = Errno(c.path);
        close(c.listenFd);
        c.listenFd = -1;  // nothing of ours to unlink
        return fail(why);
    }
    // Before listen(), so that no client connects while the mode is wider.
    if (chmod(c.path.c_str(), 0600) != 0) return fail(Errno(c.path));
    if (listen(c.listenFd, kBacklog) != 0) return fail(Errno(c.path));

    c.epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (c.epollFd < 0) return fail(Errno("epoll"));
    epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenId;
    if (epoll_ctl(c.epollFd, EPOLL_CTL_ADD, c.listenFd, &ev) != 0) return fail(Errno("epoll"));
    c.error.clear();
    return OpenResult::Opened;
}

void CommandPort::handleEvents() {
    Core& c = *m_core;
    if (c.epollFd < 0) return;
    epoll_event events[32];
    int n;
    do {
        n = epoll_wait(c.epollFd, events, 32, 0);
    } while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kListenId)
            c.accept();
        else
            c.onEvent(events[i].data.u64, events[i].events);
    }
}

bool CommandPort::addCommand(Command command, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (command.name.empty()) return fail("empty command name");
    for (char ch : command.name)
        if (IsBlank(ch) || ch == '\n' || ch == '\r') return fail("blank in command name");
    for (const Core::Entry& e : m_core->commands)
        if (EqualNoCase(e.command.name, command.name)) return fail("command given twice: " + command.name);
    std::string templError;
    std::optional<ArgTemplate> t = ArgTemplate::Compile(command.argTemplate, &templError);
    if (!t) return fail("bad template for " + command.name + ": " + templError);
    m_core->commands.push_back({std::move(command), std::move(*t)});
    return true;
}

void CommandPort::addBuiltins(std::function<void()> quit, std::function<void()> hide,
                              std::function<void()> show) {
    auto add = [this](const char* name, std::function<void()> fn) {
        if (!fn) return;
        addCommand({name, "", [fn = std::move(fn)](Request r) {
                        r.reply(Reply::Success(0));
                        fn();
                    }});
    };
    add("QUIT", std::move(quit));
    add("HIDE", std::move(hide));
    add("SHOW", std::move(show));
}

bool CommandPort::hasPending() const { return !m_core->queue.empty(); }
bool CommandPort::busy() const { return m_core->inFlight != 0; }

std::string CommandPort::nextCommand() const {
    return m_core->queue.empty() ? std::string() : m_core->queue.front()->command;
}

bool CommandPort::runNext() {
    Core& c = *m_core;
    if (c.inFlight != 0 || c.queue.empty()) return false;
    std::shared_ptr<Request::State> state = std::move(c.queue.front());
    c.queue.pop_front();
    const Core::Entry* entry = nullptr;
    for (const Core::Entry& e : c.commands)
        if (e.command.name == state->command) entry = &e;
    c.inFlight = state->id;
    state->started = true;
    Handler handler = entry ? entry->command.handler : Handler();
    Request request(std::move(state));
    if (handler)
        handler(request);
    else
        request.reply(Reply::Failure(0));
    return true;
}

void CommandPort::runPending() {
    while (runNext()) {
    }
}

}  // namespace platform::port
