// SPDX-License-Identifier: GPL-3.0-or-later
// The port's place: the socket path, the instance lock, opening and
// closing the listening socket.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/private_dir.h"
#include "platform/port/port_core.h"

namespace platform::port {
namespace {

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

}  // namespace

std::string PortPath(std::string_view baseName, bool create, std::string* note) {
    const std::string dir = files::RuntimeDirectory(create);
    if (dir.empty()) return {};
    return SocketPathIn(dir, baseName, create, note);
}

bool PortIsLive(std::string_view baseName) {
    const std::string path = PortPath(baseName, false);
    return !path.empty() && IsListening(path);
}

CommandPort::Core::~Core() { shutdown(); }

void CommandPort::Core::shutdown(bool keepLock) {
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
    acceptPausedUntil.reset();
    // The lock file stays: removing it would let a starting instance lock a
    // file that a later one no longer sees.
    if (keepLock) return;
    if (lockFd >= 0) close(lockFd);
    lockFd = -1;
}

CommandPort::CommandPort(std::string baseName) : m_core(std::make_shared<Core>()) {
    m_core->baseName = std::move(baseName);
}

CommandPort::~CommandPort() = default;

void CommandPort::stopServing() { m_core->shutdown(true); }
const std::string& CommandPort::error() const { return m_core->error; }
const std::string& CommandPort::path() const { return m_core->path; }
const std::vector<std::string>& CommandPort::notes() const { return m_core->notes; }
int CommandPort::fd() const { return m_core->epollFd; }
void CommandPort::setPeerUid(uid_t uid) { m_core->peerUid = uid; }
void CommandPort::setWarningHandler(std::function<void(const std::string&)> warn) { m_core->warn = std::move(warn); }
void CommandPort::setIdleTimeout(std::chrono::milliseconds timeout) { m_core->idleTimeout = timeout; }

CommandPort::OpenResult CommandPort::open() {
    Core& c = *m_core;
    if (c.listenFd >= 0) return OpenResult::Opened;
    c.shutdown(true);
    c.notes.clear();
    // Once taken, the lock stays for the port's life even when the socket
    // fails: this instance is running, whether scripts can reach it or not.
    auto fail = [&](std::string why) {
        c.error = std::move(why);
        c.shutdown(true);
        return OpenResult::Failed;
    };

    std::string dirError, dirNote;
    const std::string dir = files::RuntimeDirectory(true, &dirError, &dirNote);
    if (!dirNote.empty()) c.notes.push_back(dirNote);
    if (dir.empty()) return fail("no private runtime directory: " + dirError);

    // The lock first: it decides about a running instance whatever becomes
    // of the socket's path.
    const std::string lockPath = dir + "/" + c.baseName + ".lock";
    if (c.lockFd < 0) {
        c.lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (c.lockFd < 0) return fail(Errno(lockPath));
    }
    if (flock(c.lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            c.error = Errno(lockPath);
            c.shutdown();
            return OpenResult::Failed;
        }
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

}  // namespace platform::port
