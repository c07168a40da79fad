// SPDX-License-Identifier: GPL-3.0-or-later
// An interval run as snapdeck-cmd --every 0.5 --count 60 makes it, against
// the built program on the virtual camera: how late each picture starts
// after its slot, and how often the run entered and left shooting mode.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "child_process.h"
#include "platform/port/command_port.h"
#include "platform/port/interval_run.h"
#include "platform/port/port_client.h"

namespace {

using platform::port::IntervalReport;
using platform::port::ShotRecord;

// Gathers the figures while the run is going: each finished shot reports here, and the benchmark
// reads the totals once the run is over. worstMs starts at 0, so shots that were never late leave
// it there.
struct Lateness : IntervalReport {
    double worstMs = 0;
    int saved = 0;
    void shotDone(const ShotRecord& r) override {
        worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(r.late).count());
        saved += r.ok;
    }
};

void BM_SeriesEveryHalfSecond60(benchmark::State& state) {
    for (auto _ : state) {
        // Declared before the child, so it is destroyed after it, on the early return too.
        ProgramDirs dirs;
        ChildOptions o = dirs.program({{"SNAPDECK_VIRTUAL_BUTTON", "0"}});
        o.unset = {"SNAPDECK_VIRTUAL_FAULTS", "SNAPDECK_VIRTUAL_CAMERAS", "SNAPDECK_VIRTUAL"};
        // PortPath and the port client run in this process, so it needs the child's settings
        // before the path is worked out.
        for (const auto& [name, value] : o.set) setenv(name.c_str(), value.c_str(), 1);
        Child program(o);
        if (!Eventually([&] { return dirs.traceCount("send RESP 0x2001 tid=0") > 0; })) {
            state.SkipWithError("the program did not open the camera's session");
            return;
        }
        const std::string path = platform::port::PortPath(platform::port::kPortBaseName, false);
        platform::port::IntervalPlan plan;
        // Sixty slots half a second apart put the last 59 x 0.5 = 29.5 s after the first.
        plan.every = std::chrono::milliseconds(500);
        plan.count = 60;
        platform::port::SteadyIntervalClock clock;
        Lateness report;
        const std::string line = "TakeShoot " + (dirs.root() / "lapse_%n.jpg").string();
        platform::port::RunPortInterval(plan, clock, path, line, -1, &report);
        std::string reply, error;
        // The trace is counted after QUIT and the wait, so that mode changes made while closing
        // are included.
        platform::port::SendCommand(path, "QUIT", 10000, &reply, &error);
        program.wait(20000);
        state.counters["worst_late_ms"] = report.worstMs;
        state.counters["saved"] = report.saved;
        // Staying in shooting mode throughout would give 1 here; entering it anew for each picture
        // would give 60.
        state.counters["StartShootingMode"] = dirs.traceCount("recv CMD 0x9008");
        state.counters["EndShootingMode"] = dirs.traceCount("recv CMD 0x9009");
    }
}
BENCHMARK(BM_SeriesEveryHalfSecond60)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
