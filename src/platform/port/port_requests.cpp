// SPDX-License-Identifier: GPL-3.0-or-later
// The port's commands and requests: parsing a line by its command's
// template, the queue of requests, running them one at a time and
// answering them.
#include <utility>

#include "platform/port/port_core.h"
#include "platform/port/port_text.h"

namespace platform::port {

// Carries a line from a client through to its answer. handleLine() parses and queues it, runNext()
// takes the front request and calls its handler, and Request::reply() leads back through
// complete(), which frees the slot for the next request and writes the reply line. Queue and
// handler pass on one shared request state, so a handler may keep its Request and answer later.
// Until it does, inFlight holds the request's id and nothing else starts.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    return text;
}

std::string RefusalLine(const std::string& message) {
    return "ERROR " + std::to_string(kRefusedRc) + " " + OneLine(message) + "\n";
}

std::string FormatReply(const Reply& reply) {
    if (reply.refused) return RefusalLine(reply.result);
    // Success with rc 0 and an empty result gives "OK 0" and a line feed, with no trailing blank.
    std::string line = (reply.ok ? "OK " : "FAILED ") + std::to_string(reply.rc);
    if (!reply.result.empty()) line += " " + OneLine(reply.result);
    return line + "\n";
}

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
    // Only the first reply counts; the flag is set before complete() runs, so a repeated one ends
    // here.
    if (!m_state || m_state->replied) return;
    m_state->replied = true;
    // A handler may hold its request longer than the port lives; the reply is then dropped.
    if (auto c = m_state->core.lock()) c->complete(m_state->id, m_state->connId, reply);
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
    // "+QUIT" and "+ QUIT" both name QUIT and ask for the started line. No command name may begin
    // with '+', so the prefix is unambiguous.
    if (!line.empty() && line.front() == '+') {
        r.notify = true;
        line.remove_prefix(1);
    }
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    // In "  SHOW 3" the name runs from 2 to 6, and the template gets " 3", blank included.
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
    // The registered spelling replaces the client's, because runNext() compares names exactly.
    r.command = entry->command.name;
    r.args = std::move(parsed.args);
    return r;
}

void CommandPort::Core::handleLine(uint64_t id, std::string line) {
    ParsedLine parsed = parse(line);
    // The id must belong to a live connection: at() throws for an unknown one.
    Connection& conn = connections.at(id);
    if (!parsed.ok) {
        conn.since = Clock::now();
        conn.idleUntil = conn.since + idleTimeout;
        send(id, RefusalLine(parsed.error));
        return;
    }
    auto state = std::make_shared<Request::State>();
    // Weak, because the core's queue owns this state and a strong pointer back would keep both
    // alive.
    state->core = weak_from_this();
    state->id = nextRequestId++;
    state->connId = id;
    state->command = std::move(parsed.command);
    state->args = std::move(parsed.args);
    state->notify = parsed.notify;
    queue.push_back(std::move(state));
    conn.outstanding = true;
    // No idle deadline runs while a request waits or works, however long that takes; complete()
    // sets a new one.
    conn.idleUntil.reset();
    updateInterest(id);
}

void CommandPort::Core::complete(uint64_t requestId, uint64_t connId, const Reply& reply) {
    // Freed before the connection is looked up, so that a client that has hung up does not hold
    // back the queue.
    if (inFlight == requestId) inFlight = 0;
    auto it = connections.find(connId);
    if (it == connections.end()) return;
    it->second.outstanding = false;
    it->second.since = Clock::now();
    it->second.idleUntil = it->second.since + idleTimeout;
    send(connId, FormatReply(reply));
    if (!flush(connId)) return;
    maybeClose(connId);
    if (epollFd >= 0) {
        if (!accepting && !acceptPausedUntil && anyEvictable(Clock::now())) setAccepting(true);
        armTimer();
        wakeIfWork();
    }
}

bool CommandPort::addCommand(Command command, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (command.name.empty()) return fail("empty command name");
    if (command.name[0] == '+') return fail("command name starts with +");
    // parse() ends a name at a blank, so a name containing one could never be matched.
    for (char ch : command.name)
        if (IsBlank(ch) || ch == '\n' || ch == '\r') return fail("blank in command name");
    if (m_core->find(command.name)) return fail("command given twice: " + command.name);
    std::string templError;
    // Compiled before anything is stored: a bad template leaves the command table as it was.
    std::optional<ArgTemplate> t = ArgTemplate::Compile(command.argTemplate, &templError);
    if (!t) return fail("bad template for " + command.name + ": " + templError);
    m_core->commands.push_back({std::move(command), std::move(*t)});
    return true;
}

ParsedLine CommandPort::parseLine(std::string_view line) const { return m_core->parse(line); }

void CommandPort::addBuiltins(std::function<void()> quit, std::function<void()> hide, std::function<void()> show) {
    auto add = [this](const char* name, std::function<void()> fn) {
        // Without a function the command is not registered, and clients get "unknown command".
        if (!fn) return;
        addCommand({name, "", [fn = std::move(fn)](Request r) {
                        // Answered before fn runs, since quitting could end the program with the
                        // reply unsent. The slot is therefore already free while fn works.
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
        // Set before the call, because a handler may reply inside it; set afterwards, the finished
        // request would block the queue.
        c.inFlight = state->id;
        state->started = true;
        // A copy, so that the running function outlives changes to the command table.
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
    // Stops early when a handler has not replied yet; the rest of the queue then waits for a later
    // call.
    while (runNext()) {}
}

}  // namespace platform::port
