// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Interval shooting for snapdeck-cmd: one TakeShoot every so often, start to
// start, from a fixed start time so that late wake-ups never add up.

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::port {

using IntervalTime = std::chrono::steady_clock::time_point;
using IntervalSpan = std::chrono::nanoseconds;

// "2", "0.5", "1.25": seconds, up to nine decimals. Nothing for anything
// else, for zero and for more than kMaxIntervalSeconds.
std::optional<IntervalSpan> ParseSeconds(std::string_view text);
// ParseSeconds() with an optional unit: "90s", "10m", "2h", "45".
std::optional<IntervalSpan> ParseDuration(std::string_view text);
// A positive decimal count that fits an int.
std::optional<int> ParseCount(std::string_view text);

inline constexpr long long kMaxIntervalSeconds = 1000LL * 1000 * 1000;

// The file a TakeShoot reply names after its result ("OK 1 /x/img0007.jpg"),
// or nothing when it names none.
std::string ReplyFileName(std::string_view reply);

struct IntervalPlan {
    IntervalSpan every{};
    int count = 0;            // 0: no limit
    IntervalSpan duration{};  // 0: no limit
    bool stopOnError = false;
    // A slot that passed while the picture before it was still being taken
    // is skipped (and reported), so the pictures keep to the schedule;
    // with catchUp it is taken at once instead.
    bool catchUp = false;
    std::string picture;  // the name as given, shown until a reply names the file
};

// What one shot came to: an exit status of snapdeck-cmd (ClientExit) with
// the reply line when one came, or why none did.
struct ShotResult {
    int exit = 0;
    std::string reply;
    std::string error;
};

// What became of a shot, as the report names it.
enum class ShotOutcome {
    Saved,
    TimedOut,      // -t ran out after it started: it goes on in Snapdeck
    Disconnected,  // failed: the camera is off the bus
    Failed,
};
ShotOutcome OutcomeOf(const ShotResult& result);

struct ShotRecord {
    int shot = 0;      // 1-based
    int failures = 0;  // so far, this one included (time-outs are none)
    bool ok = false;   // saved, or timed out while it goes on
    ShotOutcome outcome = ShotOutcome::Failed;
    ShotResult result;
    std::string file;     // the file written (or meant), for the display
    IntervalSpan late{};  // how far after its slot it started
    IntervalSpan took{};
    IntervalSpan overrun{};  // how far it ran into the next slot (0: it did not)
};

enum class IntervalEnd {
    Done,     // the count or the duration is reached
    Stopped,  // a stop request
    Failure,  // a failure with stopOnError
    NoPort,   // Snapdeck did not answer
    Refused,  // Snapdeck refused the command
};

struct IntervalSummary {
    int exit = 0;  // ClientExit for the whole run
    int taken = 0;
    int failures = 0;  // disconnected ones included
    int disconnected = 0;
    int timedOut = 0;
    int skipped = 0;  // slots left out after a slow picture
    IntervalEnd end = IntervalEnd::Done;
    std::string error;  // for NoPort and Refused: the reply or why none came
};

// The time source and the sleeper, so that a run can be driven by a fake.
class IntervalClock {
public:
    virtual ~IntervalClock() = default;
    virtual IntervalTime now() = 0;
    // Blocks until `until` at the latest; returns false early when a stop
    // has been requested.
    virtual bool sleepUntil(IntervalTime until) = 0;
    virtual bool stopRequested() = 0;
};

// The steady clock, woken early by RequestIntervalStop() (which is
// async-signal-safe).
class SteadyIntervalClock : public IntervalClock {
public:
    SteadyIntervalClock();
    ~SteadyIntervalClock() override;
    IntervalTime now() override;
    bool sleepUntil(IntervalTime until) override;
    bool stopRequested() override;

private:
    int m_wake[2] = {-1, -1};
};
void RequestIntervalStop();

// Receives a run's progress as it happens.
class IntervalReport {
public:
    virtual ~IntervalReport() = default;
    virtual void shotStarting(int /*shot*/) {}
    virtual void shotDone(const ShotRecord&) {}
    // Slot `slot` (1-based, counted from the start) passed while the last
    // picture, which took `took`, was being taken; it is left out.
    virtual void slotSkipped(int /*slot*/, IntervalSpan /*took*/) {}
    // While waiting for shot `next`: `left` until it starts.
    virtual void waiting(int /*next*/, IntervalSpan /*left*/) {}
    virtual void finished(const IntervalSummary&) {}
    // How often waiting() wants to be called; 0: never.
    virtual IntervalSpan refresh() const { return {}; }
};

// Takes one shot per slot, slot k (0-based) at start + k * every, one at a
// time, until the plan's count of shots or its duration, a stop request, or
// a failure that ends the run. After a shot that ends more than half an
// interval past a slot, that slot is skipped (unless catchUp); a shot that
// ends later than that only by less starts at once. Blocks for the whole
// run.
using ShotFunction = std::function<ShotResult(int shot)>;
IntervalSummary RunInterval(const IntervalPlan& plan, IntervalClock& clock, const ShotFunction& shot,
                            IntervalReport* report);

// An interval run of a TakeShoot request line through the port at `path`
// (snapdeck-cmd --every): the camera is held in shooting mode for the whole
// run (Hold, one interval and a margin at a time, so Snapdeck lets go soon
// after a client that went away) and let go at its end; a Snapdeck that
// does not know Hold takes each picture in a cycle of its own. `delivering`,
// when given, is told when a request is on its way and when it is back.
// timeoutMs applies to each request (negative: none). Blocks for the run.
IntervalSummary RunPortInterval(const IntervalPlan& plan, IntervalClock& clock, const std::string& path,
                                const std::string& line, int timeoutMs, IntervalReport* report,
                                const std::function<void(bool)>& delivering = {});

// The report snapdeck-cmd prints: on a terminal one progress line redrawn
// in place (with failures and overruns kept above it), otherwise one line
// per shot.
class ConsoleIntervalReport : public IntervalReport {
public:
    ConsoleIntervalReport(std::FILE* out, bool terminal, int count);
    void shotStarting(int shot) override;
    void shotDone(const ShotRecord& record) override;
    void slotSkipped(int slot, IntervalSpan took) override;
    void waiting(int next, IntervalSpan left) override;
    void finished(const IntervalSummary& summary) override;
    IntervalSpan refresh() const override;

private:
    std::string shotName(int shot) const;
    void progress(const std::string& state);
    void note(const std::string& line);

    std::FILE* m_out;
    bool m_terminal;
    int m_count;
    int m_failures = 0;
    std::string m_last = "-";
    bool m_lineOpen = false;
};

// "0.4 s", "12 s", "3m 05s", "2h 10m", rounded to the last unit shown.
std::string FormatSpan(IntervalSpan span);

}  // namespace platform::port
