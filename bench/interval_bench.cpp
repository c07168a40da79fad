// SPDX-License-Identifier: GPL-3.0-or-later
// An interval run on the real steady clock: how late each shot starts after
// its slot, and whether the lateness adds up over 100 shots. The slots are
// 20 ms so that a run takes two seconds; the schedule is absolute, so the
// figures stand for 2 s slots as well.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "platform/port/interval_run.h"
#include "platform/port/port_client.h"

namespace {

using namespace std::chrono_literals;
using platform::port::IntervalPlan;
using platform::port::IntervalSpan;
using platform::port::ShotResult;

void BM_IntervalDrift100Shots(benchmark::State& state) {
    const IntervalSpan every = 20ms;
    double worstMs = 0, lastMs = 0;
    for (auto _ : state) {
        platform::port::SteadyIntervalClock clock;
        IntervalPlan plan;
        plan.every = every;
        plan.count = 100;
        std::vector<std::chrono::steady_clock::time_point> starts;
        auto shot = [&](int) {
            starts.push_back(std::chrono::steady_clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + int(starts.size() % 10)));  // a shot's own time
            ShotResult r;
            r.exit = platform::port::kExitOk;
            return r;
        };
        platform::port::RunInterval(plan, clock, shot, nullptr);
        for (size_t k = 0; k < starts.size(); ++k) {
            const double late =
                std::chrono::duration<double, std::milli>(starts[k] - (starts[0] + every * int(k))).count();
            worstMs = std::max(worstMs, late);
            lastMs = late;
        }
    }
    state.counters["worst_late_ms"] = worstMs;
    state.counters["shot100_late_ms"] = lastMs;
}
BENCHMARK(BM_IntervalDrift100Shots)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
