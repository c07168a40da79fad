// SPDX-License-Identifier: GPL-3.0-or-later
// Interval runs on a fake clock: shots start from a fixed start time, an
// overrun is followed at once, failures go on unless asked not to, and a
// stop request ends the run after the current shot.

#include "platform/port/interval_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "platform/port/port_client.h"

namespace platform::port {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// Time moves only when the run sleeps or a shot takes its time.
class FakeClock : public IntervalClock {
public:
    IntervalTime now() override { return m_now; }
    // Sleeping costs no real time: the clock jumps to the wake-up moment. A wait that would reach
    // stopAt is cut short there, sets stop and returns false to say it was broken off. With stopAt
    // at 4.5 s, a sleep until 4 s runs its full length, while one until 6 s ends at 4.5 s.
    bool sleepUntil(IntervalTime until) override {
        ++sleeps;
        if (stopAt && until >= *stopAt) {
            // A long shot may already have carried the clock past stopAt; max keeps time from
            // running backwards then.
            m_now = std::max(m_now, *stopAt);
            stop = true;
            return false;
        }
        // A target already gone leaves the time as it is: asked at 5.5 s to sleep until 4 s, the
        // clock stays at 5.5 s.
        m_now = std::max(m_now, until + oversleep());
        return true;
    }
    bool stopRequested() override { return stop; }

    void advance(IntervalSpan d) { m_now += d; }
    Ms since(IntervalTime t0) const { return std::chrono::duration_cast<Ms>(m_now - t0); }

    // m_now is initialised from origin, and members are initialised in the order they are
    // declared, so origin has to stay above m_now. Assigning origin later does not move the clock.
    IntervalTime origin = IntervalTime() + 1000h;
    // Empty means that no sleep is interrupted; a test can still set stop directly, from inside a
    // shot.
    std::optional<IntervalTime> stopAt;
    // Asked once per completed sleep for how late that wake-up is; by default a sleep ends exactly
    // on time.
    std::function<IntervalSpan()> oversleep = [] { return IntervalSpan{}; };
    bool stop = false;
    int sleeps = 0;

private:
    IntervalTime m_now = origin;
};

// Keeps what the run reports, so that a test can compare it afterwards. The summary stays empty
// until finished() is called, which lets Runner::go notice a run that ended without one.
struct Recorder : IntervalReport {
    std::vector<ShotRecord> done;
    std::optional<IntervalSummary> summary;
    int waits = 0;
    // Handed to the run through refresh(); the drift test raises it to 100 ms to make the run wake
    // for its display between shots.
    IntervalSpan tick{};
    void shotDone(const ShotRecord& r) override { done.push_back(r); }
    void waiting(int, IntervalSpan) override { ++waits; }
    void finished(const IntervalSummary& s) override { summary = s; }
    IntervalSpan refresh() const override { return tick; }
};

// A run where shot k takes durations[k] (the last one repeats) and gives
// exits[k] (kExitOk past the end); it records when each shot started.
struct Runner {
    FakeClock clock;
    Recorder report;
    std::vector<Ms> durations = {Ms(100)};
    std::vector<int> exits;
    std::vector<Ms> starts;
    // Runs after the shot's own duration has been added to the clock, so time it adds comes on
    // top, and a stop it sets is in place before the shot returns.
    std::function<void(int)> during;  // called inside shot k
    bool busy = false;

    // Start times are kept relative to t0, the clock just before the run, so that the expected
    // lists can begin at zero. The shot callback does the work of a camera: it moves the clock on,
    // which is how the run sees that a shot took time.
    IntervalSummary go(const IntervalPlan& plan) {
        const IntervalTime t0 = clock.now();
        auto shot = [&](int k) {
            // The flag is up for the whole callback, so a shot started from within another one
            // would be caught here.
            EXPECT_FALSE(busy) << "two shots at a time";
            busy = true;
            starts.push_back(clock.since(t0));
            // The index k counts from 0, while reports number shots from 1. The list must not be
            // empty: size() - 1 is unsigned and would wrap round, and the clamp would then not
            // limit the index.
            clock.advance(durations[std::min<size_t>(k, durations.size() - 1)]);
            if (during) during(k);
            busy = false;
            ShotResult r;
            r.exit = size_t(k) < exits.size() ? exits[k] : kExitOk;
            // Exits other than these two leave the reply empty, as when nothing came back from the
            // port.
            r.reply = r.exit == kExitOk ? "OK 1" : r.exit == kExitFailed ? "FAILED 0" : "";
            return r;
        };
        const IntervalSummary s = RunInterval(plan, clock, shot, &report);
        EXPECT_TRUE(report.summary);
        return s;
    }
};

// Zero for count or duration sets no limit. With both left out, as in Every(2s), only a stop
// request or a result that ends the run brings it to an end.
IntervalPlan Every(IntervalSpan every, int count = 0, IntervalSpan duration = {}) {
    IntervalPlan p;
    p.every = every;
    p.count = count;
    p.duration = duration;
    p.picture = "/shots/a.jpg";
    return p;
}

// Recorder leaves slotSkipped() alone; this one also notes each lost slot together with the time
// of the shot that covered it.
struct Skips : Recorder {
    std::vector<std::pair<int, Ms>> skipped;
    void slotSkipped(int slot, IntervalSpan took) override {
        skipped.emplace_back(slot, std::chrono::duration_cast<Ms>(took));
    }
};

// The slots lie on a fixed grid from the start of the run. When a shot ends late, a slot missed by
// less than half an interval is still taken at once, and one missed by more is given up unless
// catchUp is set. In the last row the slow shot runs from 3 s to 12.05 s: the slots at 6 s and 9 s
// are lost, while the one at 12 s is 50 ms late and taken. The shot after it is back on the grid
// at 15 s.
TEST(RunInterval, MissedSlotsAreSkippedUnlessTheRunCatchesUp) {
    const struct {
        const char* name;
        bool catchUp;
        std::vector<Ms> durations;
        std::vector<Ms> starts;
        std::vector<std::pair<int, Ms>> skipped;  // 1-based slots
        // How far the shot ran past the start that follows it at once. It is zero in the first row
        // although 3.5 s is longer than the slot, because the next picture waits for 6 s.
        Ms overrun;                               // of the slow shot
    } rows[] = {
        // Shot 2 takes 3.5 s of its 2 s slot: slot 3 (at 4 s) is gone by
        // 1.5 s when it ends, so the next picture waits for slot 4.
        {"skipped", false, {Ms(500), Ms(3500), Ms(500)}, {Ms(0), Ms(2000), Ms(6000), Ms(8000)}, {{3, Ms(3500)}}, Ms(0)},
        {"caught up", true, {Ms(500), Ms(3500), Ms(500)}, {Ms(0), Ms(2000), Ms(5500), Ms(6000)}, {}, Ms(1500)},
        // Less than half an interval late: taken at once, nothing skipped.
        {"late but taken", false, {Ms(500), Ms(2900), Ms(500)}, {Ms(0), Ms(2000), Ms(4900), Ms(6000)}, {}, Ms(900)},
        // A 9 s picture at 3 s intervals: two slots gone.
        {"two slots",
         false,
         {Ms(100), Ms(9050), Ms(100)},
         {Ms(0), Ms(3000), Ms(12050), Ms(15000)},
         {{3, Ms(9050)}, {4, Ms(9050)}},
         Ms(50)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Runner run;
        Skips skips;
        run.durations = row.durations;
        // The interval hangs on the row's name, so renaming "two slots" would turn its 3 s into 2
        // s. The std::string makes this a comparison of text rather than of pointers.
        IntervalPlan plan = Every(row.name == std::string("two slots") ? 3s : 2s, 4);
        plan.catchUp = row.catchUp;
        const IntervalTime t0 = run.clock.now();
        std::vector<Ms> starts;
        // Runner::go reports to its own Recorder, which does not hear of skipped slots, so the run
        // is started directly here with Skips and a shot of its own.
        const IntervalSummary s = RunInterval(
            plan, run.clock,
            [&](int k) {
                starts.push_back(run.clock.since(t0));
                run.clock.advance(row.durations[std::min<size_t>(size_t(k), row.durations.size() - 1)]);
                ShotResult r;
                r.exit = kExitOk;
                return r;
            },
            &skips);
        EXPECT_EQ(row.starts, starts);
        EXPECT_EQ(row.skipped, skips.skipped);
        EXPECT_EQ(int(row.skipped.size()), s.skipped);
        // Skipped slots do not use up the count: in the first row the four pictures come from
        // slots 1, 2, 4 and 5.
        EXPECT_EQ(4, s.taken);
        EXPECT_EQ(kExitOk, s.exit);
        // An assertion rather than an expectation, since the next line reads the second record and
        // would run off a shorter list.
        ASSERT_EQ(4u, skips.done.size());
        EXPECT_EQ(row.overrun, skips.done[1].overrun);
    }
}

// Starts lie strictly before the end of the duration: 6 s at 2 s intervals gives 0, 2 and 4 s. In
// the last row shot 1 ends at 1.6 s, so the slots at 0.5 s and 1 s are lost, but the one at 1.5 s
// is only 100 ms late, under half of 500 ms, and is taken at once. Shot 2 ends at 3.2 s, 200 ms
// after the slot at 3 s, and is followed at once too.
TEST(RunInterval, CountAndDurationEndTheRun) {
    const struct {
        const char* name;
        IntervalPlan plan;
        std::vector<Ms> durations;
        std::vector<Ms> starts;
    } rows[] = {
        {"count", Every(2s, 3), {Ms(100)}, {Ms(0), Ms(2000), Ms(4000)}},
        {"duration: a slot at the end is not taken", Every(2s, 0, 6s), {Ms(100)}, {Ms(0), Ms(2000), Ms(4000)}},
        {"duration, 90 s in minutes", Every(30s, 0, 1min + 30s), {Ms(100)}, {Ms(0), Ms(30000), Ms(60000)}},
        {"the count comes first", Every(1s, 2, 1h), {Ms(100)}, {Ms(0), Ms(1000)}},
        {"the duration comes first", Every(1s, 10, 2500ms), {Ms(100)}, {Ms(0), Ms(1000), Ms(2000)}},
        {"an overrun past the end", Every(2s, 0, 5s), {Ms(100), Ms(5000)}, {Ms(0), Ms(2000)}},
        {"half seconds, shots longer than the slot", Every(500ms, 3), {Ms(1600)}, {Ms(0), Ms(1600), Ms(3200)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Runner run;
        run.durations = row.durations;
        const IntervalSummary s = run.go(row.plan);
        EXPECT_EQ(row.starts, run.starts);
        // Reaching either limit is a normal end, even when the last shot ran past the duration, as
        // the one from 2 s to 7 s does in a run of 5 s.
        EXPECT_EQ(IntervalEnd::Done, s.end);
        EXPECT_EQ(kExitOk, s.exit);
    }
}

TEST(RunInterval, FailuresGoOnUnlessTheRunStopsOnError) {
    for (const bool stopOnError : {false, true}) {
        SCOPED_TRACE(stopOnError);
        Runner run;
        run.exits = {kExitOk, kExitFailed, kExitTimedOut, kExitOk};
        IntervalPlan plan = Every(1s, 4);
        plan.stopOnError = stopOnError;
        const IntervalSummary s = run.go(plan);
        // The exit keeps the first failure: neither the time-out of shot 3 nor the success of shot
        // 4 replaces it.
        EXPECT_EQ(kExitFailed, s.exit);
        EXPECT_EQ(stopOnError ? 2 : 4, s.taken);
        // kExitTimedOut counts as a failure here, unlike kExitStarted, which stands for a shot
        // that is still running.
        EXPECT_EQ(stopOnError ? 1 : 2, s.failures);
        EXPECT_EQ(stopOnError ? IntervalEnd::Failure : IntervalEnd::Done, s.end);
        EXPECT_FALSE(run.report.done[1].ok);
        // The count in a record is the running total up to that shot, so it is 1 at shot 2 in both
        // passes.
        EXPECT_EQ(1, run.report.done[1].failures);
    }
}

// These results end the run although stopOnError is not set. Runner answers kExitOk once exits is
// used up, so a run that wrongly went on would show as five shots taken. A port missing at the
// very first shot counts as no shot and gives no record; one lost later counts the shot that found
// it gone.
TEST(RunInterval, SnapdeckGoneOrRefusingEndsTheRun) {
    const struct {
        const char* name;
        std::vector<int> exits;
        int exit;
        int taken;
        IntervalEnd end;
    } rows[] = {
        {"none at the start", {kExitNoPort}, kExitNoPort, 0, IntervalEnd::NoPort},
        {"gone during the run", {kExitOk, kExitNoPort}, kExitNoPort, 2, IntervalEnd::NoPort},
        {"refused", {kExitRefused}, kExitRefused, 1, IntervalEnd::Refused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Runner run;
        run.exits = row.exits;
        const IntervalSummary s = run.go(Every(1s, 5));
        EXPECT_EQ(row.exit, s.exit);
        EXPECT_EQ(row.taken, s.taken);
        EXPECT_EQ(row.end, s.end);
        EXPECT_EQ(size_t(row.taken), run.report.done.size());
    }
}

TEST(RunInterval, AStopRequestEndsAfterTheCurrentShotOrDuringTheWait) {
    {
        Runner run;  // asked during shot 2 (Ctrl-C while it is taken)
        run.durations = {Ms(300)};
        run.during = [&](int k) {
            // Index 1 is the second shot. The flag is set while that shot still runs, so its
            // record must arrive before the run ends.
            if (k == 1) run.clock.stop = true;
        };
        const IntervalSummary s = run.go(Every(1s));
        EXPECT_EQ(2u, run.starts.size());
        EXPECT_EQ(2u, run.report.done.size());  // the shot itself finished
        EXPECT_EQ(IntervalEnd::Stopped, s.end);
        EXPECT_EQ(kExitOk, s.exit);
    }
    {
        Runner run;  // asked while waiting for shot 3: it ends at once
        // Shots start at 0, 2 and 4 s, and the next one is due at 6 s. The sleep towards it meets
        // stopAt, so the clock halts at 4.5 s.
        run.clock.stopAt = run.clock.origin + 4500ms;
        run.exits = {kExitOk, kExitFailed};
        const IntervalSummary s = run.go(Every(2s));
        EXPECT_EQ((std::vector<Ms>{Ms(0), Ms(2000), Ms(4000)}), run.starts);
        EXPECT_EQ(IntervalEnd::Stopped, s.end);
        // A stop request does not hide the failure of the second shot.
        EXPECT_EQ(kExitFailed, s.exit);
        // Had the run slept on after the request, the clock would stand later than this.
        EXPECT_EQ(Ms(4500), run.clock.since(run.clock.origin));
    }
}

// 100 shots at 2 s that take up to 1.9 s each, each wake-up up to 5 ms
// late, the display refreshed every 100 ms: the lateness never adds up.
TEST(RunInterval, DoesNotDriftOverAHundredShots) {
    Runner run;
    // The fixed seed makes the run repeatable with a given standard library; how the distribution
    // maps the generator's numbers is left to the library.
    std::mt19937 random(7);
    run.clock.oversleep = [&] { return IntervalSpan(Ms(std::uniform_int_distribution<int>(0, 5)(random))); };
    // Added to the 100 ms of the default duration this gives at most 1.9 s, so a shot never
    // reaches the next slot and a late start can come only from a late wake-up.
    run.during = [&](int) { run.clock.advance(Ms(std::uniform_int_distribution<int>(0, 1800)(random))); };
    run.report.tick = 100ms;
    const IntervalSummary s = run.go(Every(2s, 100));
    ASSERT_EQ(100u, run.starts.size());
    Ms worst{};
    // Shot k belongs at 2000 * k ms. Were each sleep counted from the last wake-up, an average
    // lateness of 2.5 ms would grow to about 250 ms by the last shot.
    for (int k = 0; k < 100; ++k) worst = std::max(worst, run.starts[k] - Ms(2000 * k));
    EXPECT_LE(worst, Ms(5));
    EXPECT_LT(run.starts[99] - Ms(2000 * 99), Ms(100));
    // A shot leaves about 1 s of its slot on average, which is some ten refreshes, so about a
    // thousand over the run; 500 leaves room for chance.
    EXPECT_GT(run.report.waits, 500);  // it did wake for the display
    EXPECT_EQ(kExitOk, s.exit);
}

// Both parsers read a bare number as seconds, but only ParseDuration takes a unit. Fractions apply
// to the unit, so "1.5h" is 90 minutes, and nine decimals are kept exactly. Zero, signs,
// exponents, trailing blanks and overflow give no value: "1000000000h" is 3.6e21 ns, where 64 bits
// hold about 9.2e18.
TEST(IntervalParsing, SecondsDurationsCountsAndReplyNames) {
    const struct {
        const char* text;
        std::optional<IntervalSpan> seconds, duration;
    } times[] = {
        {"2", 2s, 2s},
        {"0.5", 500ms, 500ms},
        {".25", 250ms, 250ms},
        {"1.000000001", 1000000001ns, 1000000001ns},
        {"90s", std::nullopt, 90s},
        {"10m", std::nullopt, 10min},
        {"2h", std::nullopt, 2h},
        {"1.5h", std::nullopt, 90min},
        {"0", std::nullopt, std::nullopt},
        {"0.0s", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"s", std::nullopt, std::nullopt},
        {".", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"1.2.3", std::nullopt, std::nullopt},
        {"2 ", std::nullopt, std::nullopt},
        {"10d", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"1000000000h", std::nullopt, std::nullopt},
    };
    for (const auto& row : times) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.seconds, ParseSeconds(row.text));
        EXPECT_EQ(row.duration, ParseDuration(row.text));
    }
    EXPECT_EQ(3, ParseCount("3"));
    EXPECT_EQ(2147483647, ParseCount("2147483647"));
    // Zero is refused as text, which keeps it apart from a plan's count of 0, meaning no limit. A
    // number one past the largest 32-bit int is refused rather than wrapped.
    for (const char* bad : {"0", "-2", "2147483648", "3x", ""}) EXPECT_FALSE(ParseCount(bad)) << bad;

    EXPECT_EQ("/x/img0007.jpg", ReplyFileName("OK 1 /x/img0007.jpg"));
    // The name is the rest of the reply after the number, so blanks inside it survive, and a
    // failed reply may carry one too.
    EXPECT_EQ("/x/my img.jpg", ReplyFileName("FAILED 0 /x/my img.jpg"));
    for (const char* none : {"OK 1", "OK 1 ", "FAILED 0", "OK", "", "OK x y", "STARTED"})
        EXPECT_EQ("", ReplyFileName(none)) << none;
}

// Collects what the report writes while drive calls it. The 3 is the number of shots in "shot 1 of
// 3". The inner block destroys the report while its stream is still open.
std::string Printed(bool terminal, const std::function<void(ConsoleIntervalReport&)>& drive) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    {
        ConsoleIntervalReport report(out, terminal, 3);
        drive(report);
    }
    // With open_memstream the text and its size are reliable only after a flush or close, so the
    // stream is closed before they are read. The buffer then belongs to the caller and has to be
    // freed.
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}

// failures is the running total after this shot, not a flag for the shot itself. took and overrun
// keep their defaults unless the test sets them.
ShotRecord Shot(int shot, bool ok, int failures, std::string file, std::string reply = {}, std::string error = {}) {
    ShotRecord r;
    r.shot = shot;
    r.ok = ok;
    r.outcome = ok ? ShotOutcome::Saved : ShotOutcome::Failed;
    r.failures = failures;
    r.file = std::move(file);
    r.result.reply = std::move(reply);
    r.result.error = std::move(error);
    return r;
}

IntervalSummary Summary(int taken, int failures, IntervalEnd end) {
    IntervalSummary s;
    s.taken = taken;
    s.failures = failures;
    s.end = end;
    return s;
}

// A time-out of a shot that goes on is no failure, and a camera off the bus
// is told apart from other failures, shot by shot and in the summary.
TEST(RunInterval, TimeOutsAndALostCameraAreToldApartFromFailures) {
    struct Row {
        std::vector<ShotResult> shots;
        int exit;
        int failures;
        const char* printed;  // as it would be without stopOnError
    };
    // Unlike Runner, which makes up its replies from the exit, this gives a reply of the test's
    // choosing. It matters for the lost camera: gone and failed share kExitFailed and differ in
    // the reply text alone.
    auto result = [](int exit, std::string reply) {
        ShotResult r;
        r.exit = exit;
        r.reply = std::move(reply);
        return r;
    };
    const ShotResult ok = result(kExitOk, "OK 1 /shots/a1.jpg");
    const ShotResult late = result(kExitStarted, "");
    const ShotResult gone = result(kExitFailed, "FAILED 0 camera disconnected");
    const ShotResult failed = result(kExitFailed, "FAILED 0");
    const Row rows[] = {
        {{late, late, late},
         kExitStarted,
         0,
         "shot 1 of 3: timed out (still running)\nshot 2 of 3: timed out (still running)\n"
         "shot 3 of 3: timed out (still running)\n0 pictures saved, 3 timed out (still running), 0 failed\n"},
        {{ok, gone, failed},
         kExitFailed,
         1,
         "shot 1 of 3: saved /shots/a1.jpg\nshot 2 of 3: camera disconnected\nshot 3 of 3: failed (FAILED 0)\n"
         "1 picture saved, 1 camera disconnected, 1 failed\n"},
        {{late, ok, ok},
         kExitStarted,
         0,
         "shot 1 of 3: timed out (still running)\nshot 2 of 3: saved /shots/a1.jpg\n"
         "shot 3 of 3: saved /shots/a1.jpg\n2 pictures saved, 1 timed out (still running), 0 failed\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printed);
        FakeClock clock;
        char* text = nullptr;
        size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        IntervalSummary s;
        {
            ConsoleIntervalReport report(out, false, 3);
            // The count must match the three results in each row, since the shot callback indexes
            // them without a clamp.
            IntervalPlan plan = Every(1s, 3);
            plan.stopOnError = true;  // a time-out does not stop it
            s = RunInterval(
                plan, clock, [&](int k) { return row.shots[size_t(k)]; }, &report);
        }
        std::fclose(out);
        const std::string printed(text, size);
        std::free(text);
        EXPECT_EQ(row.exit, s.exit);
        // The lost camera is part of this number although the printed summary lists it separately:
        // the second row has one failure and prints "1 camera disconnected, 0 failed".
        EXPECT_EQ(row.failures, s.failures);
        // stopOnError ends the second row at its lost camera.
        if (row.exit != kExitFailed)
            EXPECT_EQ(row.printed, printed);
        else
            EXPECT_EQ(
                "shot 1 of 3: saved /shots/a1.jpg\nshot 2 of 3: camera disconnected\n"
                "1 picture saved, 1 camera disconnected, 0 failed; stopped at the failure\n",
                printed);
    }
}

// Rounding comes before the choice of units, so no "60 s" or "10.0 s" appears: 59500 ms rounds to
// 60 s and is shown as "1m 00s", and 9950 ms becomes "10 s". From an hour on, minutes are the last
// unit: 7830 s is 130.5 minutes, which rounds up to "2h 11m". A negative span is shown as zero.
TEST(FormatSpan, RoundsToTheLastUnitShown) {
    const std::pair<IntervalSpan, const char*> rows[] = {
        {0ms, "0.0 s"},      {1549ms, "1.5 s"},     {1590ms, "1.6 s"},     {9949ms, "9.9 s"},
        {9950ms, "10 s"},    {12500ms, "13 s"},     {59499ms, "59 s"},     {59500ms, "1m 00s"},
        {75400ms, "1m 15s"}, {3599500ms, "1h 00m"}, {7830000ms, "2h 11m"}, {-5ms, "0.0 s"},
    };
    for (const auto& [span, text] : rows) EXPECT_EQ(FormatSpan(span), text) << span.count();
}

TEST(ConsoleIntervalReport, OneLinePerShotOrAProgressLineRedrawnInPlace) {
    // Away from a terminal, shotStarting() and waiting() print nothing; each finished shot and
    // each skipped slot gets a line of its own.
    const std::string lines = Printed(false, [](ConsoleIntervalReport& r) {
        r.shotStarting(1);
        r.shotDone(Shot(1, true, 0, "/shots/img0001.jpg"));
        r.waiting(2, 900ms);
        r.shotDone(Shot(2, false, 1, "/shots/img0001.jpg", "FAILED 0"));
        ShotRecord over = Shot(3, true, 1, "/shots/img0001.jpg");
        over.took = 2500ms;
        over.overrun = 1500ms;
        r.shotDone(over);
        r.slotSkipped(7, 6s);
        IntervalSummary summary = Summary(3, 1, IntervalEnd::Stopped);
        summary.skipped = 1;
        r.finished(summary);
    });
    EXPECT_EQ(
        "shot 1 of 3: saved /shots/img0001.jpg\n"
        "shot 2 of 3: failed (FAILED 0)\n"
        "shot 3 of 3: saved /shots/img0001.jpg; took 2.5 s, 1.5 s past the next start, which follows at once\n"
        "slot 7 skipped: the last picture took 6.0 s\n"
        "2 pictures saved, 1 failed, 1 slot skipped; stopped on request\n",
        lines);

    // On a terminal, "\r\033[K" goes back to the first column and clears the line before each
    // text. Progress lines end without a line break so that the next text replaces them; the
    // failure and the summary end with one and stay. A saved shot gets no line and shows only as
    // the "last" name, without its directory. The carriage return and the escape character in the
    // second name each come out as a question mark.
    const std::string screen = Printed(true, [](ConsoleIntervalReport& r) {
        r.shotStarting(1);
        r.shotDone(Shot(1, true, 0, "/shots/img0001.jpg"));
        r.waiting(2, 1400ms);
        // A name's control characters are shown, not obeyed.
        r.shotDone(Shot(2, false, 1, "/shots/cr.jpg\r\033[2J", "", "the port closed without a reply"));
        r.waiting(3, 75s);
        r.finished(Summary(2, 1, IntervalEnd::Done));
    });
    EXPECT_EQ(
        "\r\033[Ktaking shot 1 of 3 | last: - | failed: 0"
        "\r\033[Knext: shot 2 of 3 in 1.4 s | last: img0001.jpg | failed: 0"
        "\r\033[Kshot 2 of 3: failed (the port closed without a reply)\n"
        "\r\033[Knext: shot 3 of 3 in 1m 15s | last: cr.jpg??[2J | failed: 1"
        "\r\033[K1 picture saved, 1 failed\n",
        screen);
}

}  // namespace
}  // namespace platform::port
