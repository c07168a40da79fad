// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/port/interval_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/port/commands.h"
#include "platform/port/port_client.h"

namespace platform::port {
namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

// Runs a timed series of pictures and prints its progress. The parsers turn option text into spans
// and counts for an IntervalPlan; RunPortInterval() wraps each request to the port in a
// ShotFunction and hands it to RunInterval(), which picks the slots, sleeps through the clock and
// tells the report what happened. Slots are computed from one start time, not from the previous
// shot. A stop request travels through two globals: a flag, and the write end of a pipe that wakes
// the sleeping clock. ConsoleIntervalReport turns the records into text.
constexpr long long kNsPerSecond = 1000LL * 1000 * 1000;

// Digits with an optional decimal part, as nanoseconds; no sign, no exponent.
std::optional<long long> ParseDecimalNs(std::string_view text) {
    long long whole = 0;
    long long fraction = 0;
    long long scale = kNsPerSecond;
    bool digits = false, point = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        digits = true;
        const int d = c - '0';
        if (!point) {
            // Tested before the multiplication, so whole stays near ten times the limit at most
            // and cannot overflow, however many digits follow.
            if (whole > kMaxIntervalSeconds) return std::nullopt;
            whole = whole * 10 + d;
        } else if (scale > 1) {
            // Each decimal is worth a tenth of the one before: "1.25" adds 2 * 100000000 and 5 *
            // 10000000 to get 1250000000 ns. Once scale is down to 1, further digits are still
            // checked but add nothing.
            scale /= 10;
            fraction += d * scale;
        }  // finer than a nanosecond: dropped
    }
    // A lone "." has no digits and is refused, while "5." and ".5" pass. With whole at most 10^9
    // the result below stays near 10^18, which fits a long long.
    if (!digits || whole > kMaxIntervalSeconds) return std::nullopt;
    return whole * kNsPerSecond + fraction;
}

// A name as printed: control characters (a CR, an escape) would break the
// line or drive the terminal.
std::string Printable(std::string_view text) {
    std::string out(text);
    // The cast matters where char is signed: the bytes of a UTF-8 name from 0x80 up would be
    // negative, compare below 0x20 and turn into "?".
    for (char& c : out)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return out;
}

// Set by RequestIntervalStop() and not reset by anything here, so once a stop is requested every
// later sleepUntil() in the process returns false too.
volatile sig_atomic_t g_stop = 0;
// The write end of the current clock's pipe, or -1 when there is none. There is one for the whole
// process, so use one SteadyIntervalClock at a time.
volatile int g_wakeFd = -1;

}  // namespace

std::optional<IntervalSpan> ParseSeconds(std::string_view text) {
    const std::optional<long long> ns = ParseDecimalNs(text);
    // The limit is tested again in nanoseconds because ParseDecimalNs() lets a fraction on top of
    // the largest whole number through. A value too fine to count, such as "0.0000000001", has
    // become 0 and is refused.
    if (!ns || *ns <= 0 || *ns > kMaxIntervalSeconds * kNsPerSecond) return std::nullopt;
    return IntervalSpan(*ns);
}

std::optional<IntervalSpan> ParseDuration(std::string_view text) {
    long long unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        // Any other last character stays in the text, so that ParseDecimalNs() accepts it as a
        // digit ("45") or refuses it ("10x").
        default: unit = 0; break;
        }
        if (unit)
            text.remove_suffix(1);
        else
            unit = 1;
    }
    const std::optional<long long> ns = ParseDecimalNs(text);
    // Dividing the limit by the unit, instead of multiplying the value first, keeps the product
    // below from overflowing. "1.5m" is 1500000000 ns times 60, or 90 s.
    if (!ns || *ns <= 0 || *ns > kMaxIntervalSeconds * kNsPerSecond / unit) return std::nullopt;
    return IntervalSpan(*ns * unit);
}

std::optional<int> ParseCount(std::string_view text) {
    if (text.empty()) return std::nullopt;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
        // Tested after each digit, so the next multiplication starts from at most INT_MAX and fits
        // a long long.
        if (n > INT_MAX) return std::nullopt;
    }
    // Zero is refused because a count of 0 means "no limit" in IntervalPlan.
    if (n == 0) return std::nullopt;
    return int(n);
}

std::string ReplyFileName(std::string_view reply) {
    // "OK <rc> <name>": the name is everything after the number's blank.
    const size_t space = reply.find(' ');
    if (space == std::string_view::npos) return {};
    size_t i = space + 1;
    if (i < reply.size() && reply[i] == '-') ++i;
    const size_t digits = i;
    while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9') ++i;
    // Needs at least one digit, a blank after the number and something behind it. In "OK 1
    // /x/img0007.jpg" the number ends at index 4 and the name starts at 5; a bare "OK 1" gives an
    // empty string.
    if (i == digits || i + 1 >= reply.size() || reply[i] != ' ') return {};
    return std::string(reply.substr(i + 1));
}

SteadyIntervalClock::SteadyIntervalClock() {
    // Non-blocking at both ends: a write from a signal handler must not hang on a full pipe, and
    // the draining loop in sleepUntil() must end when the pipe is empty. Without a pipe the clock
    // sleeps on the time-out alone.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) == 0) g_wakeFd = m_wake[1];
}

SteadyIntervalClock::~SteadyIntervalClock() {
    // Cleared before the descriptors are closed, so that a signal arriving in between does not
    // write to a closed or reused number.
    g_wakeFd = -1;
    for (int fd : m_wake)
        if (fd >= 0) close(fd);
}

IntervalTime SteadyIntervalClock::now() { return std::chrono::steady_clock::now(); }

bool SteadyIntervalClock::sleepUntil(IntervalTime until) {
    for (;;) {
        // Every wake-up comes back here, whether from the pipe, the time-out or an interrupted
        // ppoll(), and both the flag and the time are looked at afresh. A stop wins over a time
        // already reached.
        if (g_stop) return false;
        const IntervalTime at = now();
        if (at >= until) return true;
        const long long ns = duration_cast<nanoseconds>(until - at).count();
        timespec ts{time_t(ns / kNsPerSecond), long(ns % kNsPerSecond)};
        pollfd pfd{m_wake[0], POLLIN, 0};
        // A signal arriving before ppoll() has already written to the pipe.
        if (ppoll(m_wake[0] >= 0 ? &pfd : nullptr, m_wake[0] >= 0 ? 1 : 0, &ts, nullptr) > 0) {
            char buf[16];
            while (read(m_wake[0], buf, sizeof buf) > 0) {}
        }
    }
}

bool SteadyIntervalClock::stopRequested() { return g_stop != 0; }

void RequestIntervalStop() {
    // The flag goes first: when the byte in the pipe wakes sleepUntil(), the flag it then tests
    // must already be set.
    g_stop = 1;
    const int fd = g_wakeFd;
    if (fd >= 0) {
        // A signal can land between a failed call and the code that reads its errno, so the value
        // is put back after write().
        const int saved = errno;
        [[maybe_unused]] const ssize_t n = write(fd, "x", 1);
        errno = saved;
    }
}

IntervalSummary RunInterval(const IntervalPlan& plan, IntervalClock& clock, const ShotFunction& shot,
                            IntervalReport* report) {
    IntervalSummary summary;
    const IntervalTime start = clock.now();
    const bool timed = plan.duration.count() > 0;
    const IntervalTime end = start + plan.duration;
    // At least 1 ns, since slotOf() divides by it.
    const long long every = std::max<long long>(plan.every.count(), 1);
    const IntervalSpan refresh = report ? report->refresh() : IntervalSpan{};
    std::string lastFile = plan.picture;

    auto finish = [&](IntervalEnd how) {
        summary.end = how;
        switch (how) {
        case IntervalEnd::NoPort: summary.exit = kExitNoPort; break;
        case IntervalEnd::Refused: summary.exit = kExitRefused; break;
        // For the other ends a failure outweighs a time-out: one failed shot among several
        // timed-out ones gives kExitFailed.
        default: summary.exit = summary.failures ? kExitFailed : summary.timedOut ? kExitStarted : kExitOk; break;
        }
        if (report) report->finished(summary);
        return summary;
    };
    // Slot k's time; nothing past what the clock can hold.
    auto slotOf = [&](long long k) -> std::optional<IntervalTime> {
        // Keeps every * k within half the range of a long long, which leaves room for adding the
        // start time.
        if (k > LLONG_MAX / every / 2) return std::nullopt;
        return start + IntervalSpan(every * k);
    };
    // The count limits pictures and the duration limits slots, and the two part once slots are
    // skipped: 5 pictures with 2 slots skipped reach over 7 slots. A slot exactly at the end is
    // out, so 2 s over 10 s gives slots at 0, 2, 4, 6 and 8 s.
    auto inPlan = [&](int shot, long long k) {
        if (plan.count > 0 && shot >= plan.count) return false;
        const std::optional<IntervalTime> slot = slotOf(k);
        return slot && (!timed || *slot < end);
    };
    // A slot is missed once it is more than half an interval gone.
    const IntervalSpan grace(every / 2);

    long long k = 0;
    // n numbers the shots and k the slots, so k runs ahead of n after a skip.
    for (int n = 0;; ++n, ++k) {
        if (!inPlan(n, k)) return finish(IntervalEnd::Done);
        if (clock.stopRequested()) return finish(IntervalEnd::Stopped);
        const IntervalTime slot = *slotOf(k);
        for (IntervalTime now = clock.now(); now < slot; now = clock.now()) {
            // With a refresh the wait is cut into short sleeps, so that the report can redraw its
            // countdown. Without a report refresh is zero, which also keeps the null pointer from
            // being used.
            IntervalTime wake = slot;
            if (refresh.count() > 0) {
                report->waiting(n + 1, slot - now);
                wake = std::min(slot, now + refresh);
            }
            if (!clock.sleepUntil(wake)) return finish(IntervalEnd::Stopped);
        }
        const IntervalTime began = clock.now();
        // A slot inside the duration can still be reached after its end, for instance when
        // catching up after a slow picture.
        if (timed && began >= end) return finish(IntervalEnd::Done);

        if (report) report->shotStarting(n + 1);
        ShotResult result = shot(n);
        const IntervalTime ended = clock.now();

        // A first shot that finds no port is not counted. With taken still 0, the console report
        // leaves out its summary; a later loss of the port counts as a failed shot.
        if (result.exit == kExitNoPort && summary.taken == 0) {
            summary.error = result.error;
            return finish(IntervalEnd::NoPort);
        }
        ShotRecord record;
        record.shot = n + 1;
        record.outcome = OutcomeOf(result);
        record.ok = record.outcome == ShotOutcome::Saved || record.outcome == ShotOutcome::TimedOut;
        if (!record.ok) ++summary.failures;
        if (record.outcome == ShotOutcome::Disconnected) ++summary.disconnected;
        if (record.outcome == ShotOutcome::TimedOut) ++summary.timedOut;
        ++summary.taken;
        record.failures = summary.failures;
        // Only a saved picture's reply names a file.
        const std::string named = record.outcome == ShotOutcome::Saved ? ReplyFileName(result.reply) : std::string();
        if (!named.empty()) lastFile = named;
        record.file = lastFile;
        record.late = began - slot;
        record.took = ended - began;
        // The slot the next shot takes, past those it has missed.
        long long next = k + 1;
        if (!plan.catchUp)
            while (inPlan(n + 1, next) && ended > *slotOf(next) + grace) ++next;
        if (inPlan(n + 1, next) && !clock.stopRequested() && ended > *slotOf(next))
            record.overrun = ended - *slotOf(next);
        record.result = std::move(result);
        if (report) report->shotDone(record);
        const bool ending = record.result.exit == kExitNoPort || record.result.exit == kExitRefused ||
                            (!record.ok && plan.stopOnError) || clock.stopRequested();
        if (!ending) {
            for (long long missed = k + 1; missed < next; ++missed) {
                ++summary.skipped;
                if (report) report->slotSkipped(int(std::min<long long>(missed + 1, INT_MAX)), record.took);
            }
            // One less than the slot wanted, because the loop adds one.
            k = next - 1;
        }

        if (record.result.exit == kExitNoPort || record.result.exit == kExitRefused) {
            summary.error = record.result.reply.empty() ? record.result.error : record.result.reply;
            return finish(record.result.exit == kExitNoPort ? IntervalEnd::NoPort : IntervalEnd::Refused);
        }
        if (!record.ok && plan.stopOnError) return finish(IntervalEnd::Failure);
    }
}

ShotOutcome OutcomeOf(const ShotResult& result) {
    if (result.exit == kExitOk) return ShotOutcome::Saved;
    if (result.exit == kExitStarted) return ShotOutcome::TimedOut;
    // ReplyFileName() serves here to take the text after the return code, which in a FAILED reply
    // is the reason. The whole text must match.
    if (result.exit == kExitFailed && ReplyFileName(result.reply) == kCameraDisconnected)
        return ShotOutcome::Disconnected;
    return ShotOutcome::Failed;
}

namespace {

// How long a run asks Snapdeck to hold shooting mode after each command;
// nothing for intervals too long to hold.
std::optional<long> HoldSeconds(IntervalSpan every) {
    constexpr long kMarginSeconds = 3;
    // Rounded up so that the hold outlasts the interval: 0.5 s asks for 4 s and 2.5 s for 6 s. An
    // interval whose sum would pass kMaxHoldSeconds gets no hold.
    const long long whole = std::chrono::ceil<std::chrono::seconds>(every).count();
    if (whole > kMaxHoldSeconds - kMarginSeconds) return std::nullopt;
    return long(whole) + kMarginSeconds;
}

}  // namespace

IntervalSummary RunPortInterval(const IntervalPlan& plan, IntervalClock& clock, const std::string& path,
                                const std::string& line, int timeoutMs, IntervalReport* report,
                                const std::function<void(bool)>& delivering) {
    auto deliver = [&](const std::string& request, std::string* reply, std::string* error) {
        if (delivering) delivering(true);
        const Delivery delivery = path.empty() ? Delivery::NoPort : Deliver(path, request, timeoutMs, reply, error);
        if (delivering) delivering(false);
        return delivery;
    };
    // Entered once before the first slot, so that the settle pause of the
    // entry does not make the first picture late.
    bool held = false;
    if (const std::optional<long> lease = HoldSeconds(plan.every)) {
        std::string reply, error;
        // Any reply but a refusal counts as held, and then "Hold 0" is sent at the end. If the
        // hold is refused the run goes on without it.
        held = deliver(std::string(kHold.name) + " " + std::to_string(*lease), &reply, &error) == Delivery::Replied &&
               ExitCodeForReply(reply) != kExitRefused;
    }
    const ShotFunction shot = [&](int) {
        ShotResult result;
        std::string reply;
        const Delivery delivery = deliver(line, &reply, &result.error);
        result.exit = ExitCodeFor(delivery, reply);
        if (delivery == Delivery::Replied) result.reply = reply;
        if (delivery == Delivery::TimedOut) result.error = "timed out; it did not start and will not run";
        if (delivery == Delivery::Started) result.error = "timed out; it has started and goes on";
        return result;
    };
    const IntervalSummary summary = RunInterval(plan, clock, shot, report);
    // RunInterval() returns normally after a stop request or a failure as well, so the release is
    // sent then too. Its outcome does not change the summary.
    if (held) {
        std::string reply, error;
        deliver(std::string(kHold.name) + " 0", &reply, &error);
    }
    return summary;
}

std::string FormatSpan(IntervalSpan span) {
    const long long ms = std::max<long long>(duration_cast<std::chrono::milliseconds>(span).count(), 0);
    // Each unit rounded half up; a value that rounds into the next form
    // takes that form ("9.96 s" is "10 s").
    char buf[48];
    // All three roundings are made first and the form is chosen from the rounded values: 9960 ms
    // is 100 tenths, so it prints as "10 s", and 3599.6 s rounds to 3600 s and prints as "1h 00m".
    const long long tenths = (ms + 50) / 100;
    const long long s = (ms + 500) / 1000;
    const long long m = (ms + 30000) / 60000;
    if (tenths < 100)
        std::snprintf(buf, sizeof buf, "%lld.%lld s", tenths / 10, tenths % 10);
    else if (s < 60)
        std::snprintf(buf, sizeof buf, "%lld s", s);
    else if (s < 3600)
        std::snprintf(buf, sizeof buf, "%lldm %02llds", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lldh %02lldm", m / 60, m % 60);
    return buf;
}

ConsoleIntervalReport::ConsoleIntervalReport(std::FILE* out, bool terminal, int count)
    : m_out(out), m_terminal(terminal), m_count(count) {}

IntervalSpan ConsoleIntervalReport::refresh() const {
    // A tenth of a second matches the finest step FormatSpan() shows. Zero makes RunInterval()
    // skip waiting() altogether.
    return m_terminal ? IntervalSpan(std::chrono::milliseconds(100)) : IntervalSpan{};
}

std::string ConsoleIntervalReport::shotName(int shot) const {
    std::string name = "shot " + std::to_string(shot);
    if (m_count > 0) name += " of " + std::to_string(m_count);
    return name;
}

void ConsoleIntervalReport::progress(const std::string& state) {
    if (!m_terminal) return;
    // The file's own name keeps the line short enough not to wrap.
    const size_t slash = m_last.rfind('/');
    const std::string last =
        slash == std::string::npos || slash + 1 == m_last.size() ? m_last : m_last.substr(slash + 1);
    // Returns to the first column and erases the old text. No newline is written, so the flush is
    // needed to make the line appear.
    std::fprintf(m_out, "\r\033[K%s | last: %s | failed: %d", state.c_str(), last.c_str(), m_failures);
    std::fflush(m_out);
    m_lineOpen = true;
}

void ConsoleIntervalReport::note(const std::string& line) {
    // Wipes the open progress line so that the note takes its place; the next progress() draws a
    // new one below.
    if (m_lineOpen) std::fputs("\r\033[K", m_out);
    m_lineOpen = false;
    std::fprintf(m_out, "%s\n", line.c_str());
    std::fflush(m_out);  // a closed output changes nothing
}

void ConsoleIntervalReport::shotStarting(int shot) { progress("taking " + shotName(shot)); }

void ConsoleIntervalReport::shotDone(const ShotRecord& record) {
    m_failures = record.failures;
    m_last = Printable(record.file);
    std::string line = shotName(record.shot);
    if (record.outcome == ShotOutcome::Saved) {
        line += ": saved " + m_last;
    } else if (record.outcome == ShotOutcome::TimedOut) {
        line += ": timed out (still running)";
    } else if (record.outcome == ShotOutcome::Disconnected) {
        line += ": camera disconnected";
    } else {
        const std::string why = record.result.reply.empty() ? record.result.error : record.result.reply;
        line += ": failed";
        if (!why.empty()) line += " (" + Printable(why) + ")";
    }
    const bool overran = record.overrun.count() > 0;
    if (overran)
        line += "; took " + FormatSpan(record.took) + ", " + FormatSpan(record.overrun) +
                " past the next start, which follows at once";
    // On a terminal only what needs attention stays on the screen.
    if (!m_terminal || record.outcome != ShotOutcome::Saved || overran) note(line);
}

void ConsoleIntervalReport::slotSkipped(int slot, IntervalSpan took) {
    note("slot " + std::to_string(slot) + " skipped: the last picture took " + FormatSpan(took));
}

void ConsoleIntervalReport::waiting(int next, IntervalSpan left) {
    progress("next: " + shotName(next) + " in " + FormatSpan(left));
}

void ConsoleIntervalReport::finished(const IntervalSummary& summary) {
    // Time-outs are not among the failures, but disconnections are. Of 10 taken with 3 failures, 1
    // of them disconnected, and 2 timed out, 5 are saved and the line ends with "2 failed".
    const int saved = summary.taken - summary.failures - summary.timedOut;
    std::string line = std::to_string(saved) + (saved == 1 ? " picture" : " pictures") + " saved, ";
    if (summary.timedOut) line += std::to_string(summary.timedOut) + " timed out (still running), ";
    if (summary.disconnected) line += std::to_string(summary.disconnected) + " camera disconnected, ";
    line += std::to_string(summary.failures - summary.disconnected) + " failed";
    if (summary.skipped)
        line += ", " + std::to_string(summary.skipped) + (summary.skipped == 1 ? " slot" : " slots") + " skipped";
    switch (summary.end) {
    case IntervalEnd::Done: break;
    case IntervalEnd::Stopped: line += "; stopped on request"; break;
    case IntervalEnd::Failure: line += "; stopped at the failure"; break;
    case IntervalEnd::NoPort: line += "; Snapdeck no longer answers"; break;
    case IntervalEnd::Refused: line += "; Snapdeck refused the command"; break;
    }
    if (summary.end == IntervalEnd::NoPort && summary.taken == 0) {
        if (m_lineOpen) std::fputs("\r\033[K", m_out);
        m_lineOpen = false;
        return;  // snapdeck-cmd says it the usual way
    }
    note(line);
}

}  // namespace platform::port
