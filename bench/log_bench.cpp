// SPDX-License-Identifier: GPL-3.0-or-later
// LogMsg sits in polling loops: its cost per call, and the memory the list
// takes over a long run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "core/log/log.h"

namespace {

size_t residentKiB() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    size_t kib = 0;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) sscanf(line + 6, "%zu", &kib);
    fclose(f);
    return kib;
}

void BM_LogMsgNoObserver(benchmark::State& state) {
    LogList list;
    SetLogList(&list);
    unsigned n = 0;
    for (auto _ : state) {
        LogMsg(kLogDebug, "evdata: L=0x%X, T=0x%X, C=0x%X, trans_id=0x%X", 16u, 4u, 0xC009u, n++);
        if (list.size() >= 1000000) {
            state.PauseTiming();
            list.clear();
            state.ResumeTiming();
        }
    }
    SetLogList(nullptr);
}
BENCHMARK(BM_LogMsgNoObserver);

// A day of interval shooting, a picture every 2 s at about 25 entries each:
// the list stays at its limit, and so does the memory it takes.
void BM_LogListDayOfIntervalShooting(benchmark::State& state) {
    constexpr int kEntries = 43200 * 25;
    for (auto _ : state) {
        size_t before = residentKiB();
        size_t atLimit = 0;
        {
            LogList list;
            SetLogList(&list);
            for (int i = 0; i < kEntries; ++i) {
                LogMsg(kLogStd, "Getting Storage 0x%X description", i);
                if (i + 1 == int(kLogListLimit)) atLimit = residentKiB();
            }
            state.counters["MB_at_limit"] = double(atLimit - before) / 1024.0;
            state.counters["MB_after_day"] = double(residentKiB() - before) / 1024.0;
            state.counters["entries_logged"] = double(kEntries);
            state.counters["entries_kept"] = double(list.size());
            SetLogList(nullptr);
        }
    }
}
BENCHMARK(BM_LogListDayOfIntervalShooting)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
