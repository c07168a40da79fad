// SPDX-License-Identifier: GPL-3.0-or-later
// The port's clients: accepting them, reading their lines, writing their
// replies, and the idle limit.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/port/port_core.h"

namespace platform::port {
namespace {

void Drain(int fd) {
    uint64_t value;
    while (read(fd, &value, sizeof value) > 0) {}
}

}  // namespace

bool CommandPort::Core::watch(int fd, uint64_t id, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void CommandPort::Core::setAccepting(bool on) {
    if (listenFd < 0 || accepting == on) return;
    epoll_event ev{};
    ev.events = on ? uint32_t(EPOLLIN) : 0u;
    ev.data.u64 = kListenId;
    if (epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &ev) == 0) accepting = on;
}

void CommandPort::Core::accept() {
    const Clock::time_point turn = Clock::now();
    for (;;) {
        if (connections.size() >= kMaxConnections && !makeRoom(turn)) break;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The client stays queued; watching a listener that cannot
                // be taken from would spin.
                if (!toldOutOfFds && warn)
                    warn("Command port: out of file descriptors (" + std::string(std::strerror(errno)) +
                         "), new clients wait");
                toldOutOfFds = true;
                acceptPausedUntil = Clock::now() + kAcceptPause;
                setAccepting(false);
                return;
            }
            break;  // EAGAIN, or a client that left before we took it
        }
        toldOutOfFds = false;
        ucred cred{};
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
        conn.since = Clock::now();
        conn.idleUntil = conn.since + idleTimeout;
    }
    // Full, the rest wait in the backlog; the listening socket is watched
    // again when a client leaves or one may give way.
    setAccepting(connections.size() < kMaxConnections || anyEvictable(Clock::now()));
}

// Frees a slot for a waiting client: the one that has waited longest for
// its own next line gives way. Clients taken in this turn are spared, so
// that their first line, usually there already, is read.
bool CommandPort::Core::makeRoom(Clock::time_point turn) {
    uint64_t victim = 0;
    Clock::time_point oldest{};
    for (const auto& [id, conn] : connections)
        if (conn.evictable(turn) && conn.since < turn && (victim == 0 || conn.since < oldest)) {
            victim = id;
            oldest = conn.since;
        }
    if (victim == 0) return false;
    // Only when someone does wait; the listener says so without taking it.
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return false;
    send(victim, RefusalLine("port busy"));
    if (flush(victim)) closeConnection(victim);
    return true;
}

bool CommandPort::Core::anyEvictable(Clock::time_point now) const {
    for (const auto& [id, conn] : connections)
        if (conn.evictable(now)) return true;
    return false;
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
        conn.since = Clock::now();
        conn.idleUntil = conn.since + idleTimeout;
        return;
    }
    if (line.size() > kMaxLineLength + (line.size() && line.back() == '\r' ? 1 : 0)) {
        send(id, RefusalLine("line too long"));
        return;
    }
    handleLine(id, std::move(line));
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
    epoll_event ev{};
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
    if (!acceptPausedUntil) setAccepting(true);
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
    std::optional<Clock::time_point> next = acceptPausedUntil;
    for (const auto& [id, conn] : connections)
        if (conn.idleUntil && (!next || *conn.idleUntil < *next)) next = conn.idleUntil;
    // Full, and not listening: a silent client's grace ends, then it may
    // give way.
    if (!accepting && !acceptPausedUntil && connections.size() >= kMaxConnections)
        for (const auto& [id, conn] : connections) {
            const Clock::time_point graceEnds = conn.since + kSilentGrace;
            if (conn.in.empty() && conn.ready() && (!next || graceEnds < *next)) next = graceEnds;
        }
    itimerspec spec{};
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
    if (c.acceptPausedUntil && *c.acceptPausedUntil <= Clock::now()) {
        c.acceptPausedUntil.reset();
        acceptable = true;
    }
    if (acceptable && !c.acceptPausedUntil) c.accept();
    c.serve();

    // A client that has gone reads no reply: once nothing of it is left to
    // take (or it waits for its request), it is closed.
    std::vector<uint64_t> done;
    for (auto& [id, conn] : c.connections)
        if (conn.hungUp && (!conn.ready() || (!conn.hasWork() && !conn.readable)))
            done.push_back(id);
        else if (conn.eof && !conn.outstanding && conn.out.empty() && !conn.hasWork())
            done.push_back(id);
    for (uint64_t id : done) c.closeConnection(id);

    c.expireIdle();
    // A client that may give way now lets the listener be watched again.
    if (!c.acceptPausedUntil && !c.accepting && c.anyEvictable(Clock::now())) c.setAccepting(true);
    c.armTimer();
    c.wakeIfWork();
}

}  // namespace platform::port
