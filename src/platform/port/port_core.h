// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command port's inner state, shared by its three rooms: the socket
// path and instance lock (port_socket.cpp), the connections' I/O
// (port_connections.cpp) and the request queue (port_requests.cpp).
// Private to the port.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port/command_port.h"

namespace platform::port {

// Clients beyond the connection limit wait here, connected, until one
// leaves; further ones wait in connect().
inline constexpr int kBacklog = 64;
inline constexpr size_t kReadChunk = 4096;
// Replies a client has not read yet; beyond this its lines wait unread.
inline constexpr size_t kMaxUnreadReplies = 64 * 1024;
inline constexpr uint64_t kListenId = 0;
inline constexpr uint64_t kWakeId = 1;   // eventfd: lines are buffered, come back
inline constexpr uint64_t kTimerId = 2;  // timerfd: the next idle deadline
inline constexpr uint64_t kFirstConnId = 3;
// Out of descriptors, the listener rests this long before it tries again.
inline constexpr std::chrono::milliseconds kAcceptPause{100};
// How long a client that has sent nothing keeps its slot from a waiting one.
inline constexpr std::chrono::milliseconds kSilentGrace{1000};

using Clock = std::chrono::steady_clock;

// `text` with its line breaks and NULs made blanks.
std::string OneLine(std::string text);
// The reply to a refused line, with its "\n".
std::string RefusalLine(const std::string& message);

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
        Clock::time_point since;   // accepted, or last answered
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
        // Whether it may give its slot to a waiting client: it has nothing
        // of its own waiting or unread, and has either sent a part of a
        // line and nothing more is there to read (a client sends its line
        // whole), or sent nothing for kSilentGrace (a client just connected
        // may not have been scheduled to send yet).
        bool evictable(Clock::time_point now) const {
            if (!ready() || hasWork() || !out.empty() || eof) return false;
            return in.empty() ? now - since >= kSilentGrace : !readable;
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
    std::string owner;         // what this instance writes into the lock file
    std::string runningOwner;  // what the instance that holds it wrote
    int wakeFd = -1;
    int timerFd = -1;
    bool accepting = false;  // the listening socket is watched
    // Out of descriptors: the listener is not watched until then.
    std::optional<Clock::time_point> acceptPausedUntil;
    bool toldOutOfFds = false;
    std::function<void(const std::string&)> warn;
    std::vector<Entry> commands;
    std::map<uint64_t, Connection> connections;
    std::deque<std::shared_ptr<Request::State>> queue;
    uint64_t nextConnId = kFirstConnId;
    uint64_t lastServed = 0;  // where the next turn's round starts
    uint64_t nextRequestId = 1;
    uint64_t inFlight = 0;  // the request id whose handler has not answered

    ~Core();
    // Closes everything; the instance lock too unless `keepLock`.
    void shutdown(bool keepLock = false);
    bool watch(int fd, uint64_t id, uint32_t events);
    void setAccepting(bool on);
    void accept();
    bool makeRoom(Clock::time_point turn);
    bool anyEvictable(Clock::time_point now) const;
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

}  // namespace platform::port
