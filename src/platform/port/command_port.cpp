#include "platform/port/command_port.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "platform/files/private_dir.h"
#include "platform/port/port_text.h"

namespace platform::port {
namespace {

// Clients beyond the connection limit wait here, connected, until one
// leaves; further ones wait in connect().
constexpr int kBacklog = 64;
constexpr size_t kReadChunk = 4096;
// Replies a client has not read yet; beyond this its lines wait unread.
constexpr size_t kMaxUnreadReplies = 64 * 1024;
constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;   // eventfd: lines are buffered, come back
constexpr uint64_t kTimerId = 2;  // timerfd: the next idle deadline
constexpr uint64_t kFirstConnId = 3;

using Clock = std::chrono::steady_clock;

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

// FNV-1a, for a short socket name that stands for a long directory.
std::string ShortName(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string SocketPathIn(const std::string& dir, std::string_view baseName, bool create, std::string* note) {
    std::string path = dir + "/" + std::string(baseName) + ".sock";
    if (path.size() < sizeof(sockaddr_un::sun_path)) return path;
    const std::string name = std::string(baseName) + "-" + ShortName(dir) + ".sock";
    const std::string shortDir = files::TemporaryPrivateDirectory(name.size() + 2, create);  // "/", NUL
    if (shortDir.empty()) return {};
    path = shortDir + "/" + name;
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return {};
    if (note) *note = "the command port is " + path + ": the path in " + dir + " is too long for a socket";
    return path;
}

void Drain(int fd) {
    uint64_t value;
    while (read(fd, &value, sizeof value) > 0) {
    }
}

}  // namespace

std::string FormatReply(const Reply& reply) {
    std::string line = (reply.ok ? "OK " : "FAILED ") + std::to_string(reply.rc);
    if (!reply.result.empty()) line += " " + OneLine(reply.result);
    return line + "\n";
}

std::string PortPath(std::string_view baseName, bool create, std::string* note) {
    const std::string dir = files::RuntimeDirectory(create);
    if (dir.empty()) return {};
    return SocketPathIn(dir, baseName, create, note);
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
        bool hungUp = false;       // nor reads: it has gone
        bool readable = false;     // the socket may hold more to read
        bool outstanding = false;  // a request of its own waits or runs
        // Until when it may take for its next complete line; none while a
        // request of its own waits or runs.
        std::optional<Clock::time_point> idleUntil;

        // Whether its next line may be taken now.
        bool ready() const { return !outstanding && out.size() < kMaxUnreadReplies; }
        // Whether `in` holds something to act on without reading more: a
        // whole line, the rest of a refused one, an over-long start, or the
        // unterminated last line.
        bool hasWork() const {
            if (in.empty()) return false;
            return discarding || eof || in.size() > kMaxLineLength + 1 || in.find('\n') != std::string::npos;
        }
    };

    std::string baseName;
    std::string path;
    std::string error;
    std::vector<std::string> notes;
    uid_t peerUid = geteuid();
    std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;
    int listenFd = -1;
    int epollFd = -1;
    int lockFd = -1;
    int wakeFd = -1;
    int timerFd = -1;
    bool accepting = false;  // the listening socket is watched
    std::vector<Entry> commands;
    std::map<uint64_t, Connection> connections;
    std::deque<std::shared_ptr<Request::State>> queue;
    uint64_t nextConnId = kFirstConnId;
    uint64_t lastServed = 0;  // where the next turn's round starts
    uint64_t nextRequestId = 1;
    uint64_t inFlight = 0;  // the request id whose handler has not answered

    ~Core();
    void shutdown();
    bool watch(int fd, uint64_t id, uint32_t events);
    void setAccepting(bool on);
    void accept();
    void serve();
    bool readChunk(uint64_t id);
    void takeLine(uint64_t id);
    void handleLine(uint64_t id, std::string line);
    void send(uint64_t id, const std::string& line);
    bool flush(uint64_t id);
    void updateInterest(uint64_t id);
    void maybeClose(uint64_t id);
    void closeConnection(uint64_t id);
    void expireIdle();
    void armTimer();
    void wakeIfWork();
    void complete(uint64_t requestId, uint64_t connId, const Reply& reply);
    const Entry* find(std::string_view name) const;
    ParsedLine parse(std::string_view line) const;
};

struct Request::State {
    std::weak_ptr<CommandPort::Core> core;
    uint64_t id = 0;
    uint64_t connId = 0;
    std::string command;
    std::vector<Arg> args;
    bool notify = false;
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
    accepting = false;
    for (int* fd : {&epollFd, &wakeFd, &timerFd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    // The lock file stays: removing it would let a starting instance lock a
    // file that a later one no longer sees.
    if (lockFd >= 0) close(lockFd);
    lockFd = -1;
}

bool CommandPort::Core::watch(int fd, uint64_t id, uint32_t events) {
    epoll_event ev {};
    ev.events = events;
    ev.data.u64 = id;
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void CommandPort::Core::setAccepting(bool on) {
    if (listenFd < 0 || accepting == on) return;
    epoll_event ev {};
    ev.events = on ? uint32_t(EPOLLIN) : 0u;
    ev.data.u64 = kListenId;
    if (epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &ev) == 0) accepting = on;
}

void CommandPort::Core::accept() {
    while (connections.size() < kMaxConnections) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            break;  // EAGAIN, or a client that left before we took it
        }
        ucred cred {};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != peerUid) {
            close(fd);  // not a word to strangers
            continue;
        }
        const uint64_t id = nextConnId++;
        if (!watch(fd, id, EPOLLIN | EPOLLRDHUP)) {
            close(fd);
            continue;
        }
        Connection& conn = connections[id];
        conn.fd = fd;
        conn.readable = true;  // its line is usually there already
        conn.idleUntil = Clock::now() + idleTimeout;
    }
    // Over the limit, the rest wait in the backlog; the listening socket is
    // watched again when a client leaves.
    setAccepting(connections.size() < kMaxConnections);
}

// One turn: each client in turn gets one line taken or one read, until the
// budget is spent or nobody has anything.
void CommandPort::Core::serve() {
    if (connections.empty()) return;
    std::vector<uint64_t> order;
    order.reserve(connections.size());
    for (auto it = connections.upper_bound(lastServed); it != connections.end(); ++it) order.push_back(it->first);
    for (auto it = connections.begin(); it != connections.end() && it->first <= lastServed; ++it)
        order.push_back(it->first);

    int budget = kLinesPerTurn;
    for (bool progress = true; progress && budget > 0;) {
        progress = false;
        for (uint64_t id : order) {
            if (budget <= 0) break;
            auto it = connections.find(id);
            if (it == connections.end() || !it->second.ready()) continue;
            if (!it->second.hasWork()) {
                if (!readChunk(id)) continue;
                it = connections.find(id);
                if (it == connections.end()) continue;
            }
            if (it->second.hasWork()) takeLine(id);
            --budget;
            progress = true;
            lastServed = id;
        }
    }
    for (uint64_t id : order)
        if (connections.count(id)) flush(id);
}

// Reads once from a client that may have more. True when it did read.
bool CommandPort::Core::readChunk(uint64_t id) {
    Connection& conn = connections.at(id);
    if (!conn.readable || conn.eof) return false;
    char buf[kReadChunk];
    ssize_t n;
    do {
        n = recv(conn.fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        conn.in.append(buf, size_t(n));
        return true;
    }
    if (n == 0) {
        conn.eof = true;
        conn.readable = false;
        updateInterest(id);
        return true;
    }
    conn.readable = false;
    if (errno != EAGAIN && errno != EWOULDBLOCK) conn.hungUp = true;
    return false;
}

void CommandPort::Core::takeLine(uint64_t id) {
    Connection& conn = connections.at(id);
    const size_t nl = conn.in.find('\n');
    if (nl == std::string::npos) {
        if (conn.discarding) {
            conn.in.clear();
        } else if (conn.in.size() > kMaxLineLength + 1) {  // room for a "\r"
            conn.in.clear();
            conn.discarding = true;
            send(id, RefusalLine("line too long"));
        } else if (conn.eof) {
            handleLine(id, std::exchange(conn.in, {}));
        }
        return;
    }
    std::string line = conn.in.substr(0, nl);
    conn.in.erase(0, nl + 1);
    if (conn.discarding) {
        conn.discarding = false;  // the end of the refused line
        conn.idleUntil = Clock::now() + idleTimeout;
        return;
    }
    if (line.size() > kMaxLineLength + (line.size() && line.back() == '\r' ? 1 : 0)) {
        send(id, RefusalLine("line too long"));
        return;
    }
    handleLine(id, std::move(line));
}

const CommandPort::Core::Entry* CommandPort::Core::find(std::string_view name) const {
    for (const Entry& e : commands)
        if (EqualNoCase(e.command.name, name)) return &e;
    return nullptr;
}

ParsedLine CommandPort::Core::parse(std::string_view line) const {
    ParsedLine r;
    auto refuse = [&](const char* why) {
        r.error = why;
        return r;
    };
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return refuse("bad character in line");
    if (!line.empty() && line.front() == '+') {
        r.notify = true;
        line.remove_prefix(1);
    }
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    size_t end = start;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string_view name = line.substr(start, end - start);
    const Entry* entry = find(name);
    if (!entry) return refuse(name.empty() ? "missing command" : "unknown command");
    ArgResult parsed = entry->argTemplate.parse(line.substr(end));
    if (!parsed.ok) {
        r.error = std::move(parsed.error);
        return r;
    }
    r.ok = true;
    r.command = entry->command.name;
    r.args = std::move(parsed.args);
    return r;
}

void CommandPort::Core::handleLine(uint64_t id, std::string line) {
    ParsedLine parsed = parse(line);
    Connection& conn = connections.at(id);
    if (!parsed.ok) {
        conn.idleUntil = Clock::now() + idleTimeout;
        send(id, RefusalLine(parsed.error));
        return;
    }
    auto state = std::make_shared<Request::State>();
    state->core = weak_from_this();
    state->id = nextRequestId++;
    state->connId = id;
    state->command = std::move(parsed.command);
    state->args = std::move(parsed.args);
    state->notify = parsed.notify;
    queue.push_back(std::move(state));
    conn.outstanding = true;
    conn.idleUntil.reset();
    updateInterest(id);
}

// Adds to what the client is to read; the caller flushes.
void CommandPort::Core::send(uint64_t id, const std::string& line) {
    auto it = connections.find(id);
    if (it != connections.end()) it->second.out += line;
}

// Writes what it can. False when the client has gone (and is closed).
bool CommandPort::Core::flush(uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return false;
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
            return false;
        }
    }
    updateInterest(id);
    return true;
}

void CommandPort::Core::updateInterest(uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    const Connection& conn = it->second;
    epoll_event ev {};
    // A client with a request in the queue, or with many replies unread, is
    // not read from: its further lines wait in the socket, which bounds what
    // one client can make the port hold. Lines already buffered are the
    // wake descriptor's business.
    if (conn.ready() && !conn.eof) ev.events |= EPOLLIN | EPOLLRDHUP;
    if (!conn.out.empty()) ev.events |= EPOLLOUT;
    ev.data.u64 = id;
    epoll_ctl(epollFd, EPOLL_CTL_MOD, conn.fd, &ev);
}

void CommandPort::Core::maybeClose(uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    const Connection& conn = it->second;
    if (conn.eof && !conn.outstanding && conn.out.empty() && !conn.hasWork()) closeConnection(id);
}

void CommandPort::Core::closeConnection(uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    close(it->second.fd);  // also leaves the epoll set
    connections.erase(it);
    // A waiting request that asked to be withdrawn with its client goes.
    std::erase_if(queue, [id](const std::shared_ptr<Request::State>& s) { return s->connId == id && s->notify; });
    setAccepting(true);
}

void CommandPort::Core::expireIdle() {
    const Clock::time_point now = Clock::now();
    std::vector<uint64_t> expired;
    for (const auto& [id, conn] : connections)
        if (conn.idleUntil && *conn.idleUntil <= now) expired.push_back(id);
    for (uint64_t id : expired) {
        send(id, RefusalLine("no command in time"));
        if (flush(id)) closeConnection(id);
    }
}

void CommandPort::Core::armTimer() {
    std::optional<Clock::time_point> next;
    for (const auto& [id, conn] : connections)
        if (conn.idleUntil && (!next || *conn.idleUntil < *next)) next = conn.idleUntil;
    itimerspec spec {};
    if (next) {
        // Relative to now: steady_clock is CLOCK_MONOTONIC, but say it plainly.
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Clock::now());
        if (left.count() < 1) left = std::chrono::nanoseconds(1);
        spec.it_value.tv_sec = time_t(left.count() / 1000000000);
        spec.it_value.tv_nsec = long(left.count() % 1000000000);
    }
    timerfd_settime(timerFd, 0, &spec, nullptr);
}

void CommandPort::Core::wakeIfWork() {
    for (const auto& [id, conn] : connections) {
        if (conn.ready() && conn.hasWork()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
            return;
        }
    }
}

void CommandPort::Core::complete(uint64_t requestId, uint64_t connId, const Reply& reply) {
    if (inFlight == requestId) inFlight = 0;
    auto it = connections.find(connId);
    if (it == connections.end()) return;
    it->second.outstanding = false;
    it->second.idleUntil = Clock::now() + idleTimeout;
    send(connId, FormatReply(reply));
    if (!flush(connId)) return;
    maybeClose(connId);
    if (epollFd >= 0) {
        armTimer();
        wakeIfWork();
    }
}

CommandPort::CommandPort(std::string baseName) : m_core(std::make_shared<Core>()) {
    m_core->baseName = std::move(baseName);
}

CommandPort::~CommandPort() = default;

const std::string& CommandPort::error() const { return m_core->error; }
const std::string& CommandPort::path() const { return m_core->path; }
const std::vector<std::string>& CommandPort::notes() const { return m_core->notes; }
int CommandPort::fd() const { return m_core->epollFd; }
void CommandPort::setPeerUid(uid_t uid) { m_core->peerUid = uid; }
void CommandPort::setIdleTimeout(std::chrono::milliseconds timeout) { m_core->idleTimeout = timeout; }

CommandPort::OpenResult CommandPort::open() {
    Core& c = *m_core;
    if (c.listenFd >= 0) return OpenResult::Opened;
    c.shutdown();
    c.notes.clear();
    auto fail = [&](std::string why) {
        c.error = std::move(why);
        c.shutdown();
        return OpenResult::Failed;
    };

    std::string dirError, dirNote;
    const std::string dir = files::RuntimeDirectory(true, &dirError, &dirNote);
    if (!dirNote.empty()) c.notes.push_back(dirNote);
    if (dir.empty()) return fail("no private runtime directory: " + dirError);

    // The lock first: it decides about a running instance whatever becomes
    // of the socket's path.
    const std::string lockPath = dir + "/" + c.baseName + ".lock";
    c.lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (c.lockFd < 0) return fail(Errno(lockPath));
    if (flock(c.lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(Errno(lockPath));
        c.shutdown();
        c.error = "an instance is running";
        return OpenResult::InstanceRunning;
    }

    std::string pathNote;
    c.path = SocketPathIn(dir, c.baseName, true, &pathNote);
    if (!pathNote.empty()) c.notes.push_back(pathNote);
    sockaddr_un addr;
    if (!FillAddress(c.path, &addr)) return fail(dir + ": no socket path short enough");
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
    c.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    c.timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (c.epollFd < 0 || c.wakeFd < 0 || c.timerFd < 0) return fail(Errno("epoll"));
    if (!c.watch(c.listenFd, kListenId, EPOLLIN) || !c.watch(c.wakeFd, kWakeId, EPOLLIN) ||
        !c.watch(c.timerFd, kTimerId, EPOLLIN))
        return fail(Errno("epoll"));
    c.accepting = true;
    c.error.clear();
    return OpenResult::Opened;
}

void CommandPort::handleEvents() {
    Core& c = *m_core;
    if (c.epollFd < 0) return;
    Drain(c.wakeFd);
    Drain(c.timerFd);
    epoll_event events[kMaxConnections + 3];
    int n;
    do {
        n = epoll_wait(c.epollFd, events, int(std::size(events)), 0);
    } while (n < 0 && errno == EINTR);
    bool acceptable = false;
    for (int i = 0; i < n; ++i) {
        const uint64_t id = events[i].data.u64;
        const uint32_t what = events[i].events;
        if (id == kListenId) acceptable = true;
        auto it = c.connections.find(id);
        if (it == c.connections.end()) continue;
        if (what & (EPOLLIN | EPOLLRDHUP)) it->second.readable = true;
        if (what & (EPOLLHUP | EPOLLERR)) it->second.hungUp = it->second.readable = true;
        if (what & EPOLLOUT) c.flush(id);
    }
    if (acceptable) c.accept();
    c.serve();

    // A client that has gone reads no reply: once nothing of it is left to
    // take (or it waits for its request), it is closed.
    std::vector<uint64_t> done;
    for (auto& [id, conn] : c.connections)
        if (conn.hungUp && (!conn.ready() || (!conn.hasWork() && !conn.readable))) done.push_back(id);
        else if (conn.eof && !conn.outstanding && conn.out.empty() && !conn.hasWork()) done.push_back(id);
    for (uint64_t id : done) c.closeConnection(id);

    c.expireIdle();
    c.armTimer();
    c.wakeIfWork();
}

bool CommandPort::addCommand(Command command, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (command.name.empty()) return fail("empty command name");
    if (command.name[0] == '+') return fail("command name starts with +");
    for (char ch : command.name)
        if (IsBlank(ch) || ch == '\n' || ch == '\r') return fail("blank in command name");
    if (m_core->find(command.name)) return fail("command given twice: " + command.name);
    std::string templError;
    std::optional<ArgTemplate> t = ArgTemplate::Compile(command.argTemplate, &templError);
    if (!t) return fail("bad template for " + command.name + ": " + templError);
    m_core->commands.push_back({std::move(command), std::move(*t)});
    return true;
}

ParsedLine CommandPort::parseLine(std::string_view line) const { return m_core->parse(line); }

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
    while (c.inFlight == 0 && !c.queue.empty()) {
        std::shared_ptr<Request::State> state = std::move(c.queue.front());
        c.queue.pop_front();
        if (state->notify) {
            // Told before it starts, or withdrawn: a client that has hung
            // up (snapdeck-cmd past its time) makes this write fail.
            c.send(state->connId, std::string(kStartedLine) + "\n");
            if (!c.flush(state->connId)) continue;
        }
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
    return false;
}

void CommandPort::runPending() {
    while (runNext()) {
    }
}

}  // namespace platform::port
