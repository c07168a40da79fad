// A LogMsg while the application sleeps draws its row at once (no loop
// turns during a blocking camera call): the cost of that per entry, with
// the log window shown, against the same call with the window hidden.
// Offscreen by default, whose flush copies the whole window; run it with
// QT_QPA_PLATFORM=xcb on a display for a desktop's figure.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "core/log/log.h"
#include "gui/log/log_window.h"
#include "gui/toolkit/toolkit.h"

namespace {

void LogWhileAsleep(benchmark::State& state, bool shown) {
    toolkit::Toolkit tk;
    LogWindow window(nullptr);
    if (shown) {
        window.show();
        QCoreApplication::processEvents();
    }
    toolkit::SleepGuard asleep(&tk);
    unsigned n = 0;
    for (auto _ : state) {
        LogMsg(kLogDebug, "evdata: L=0x%X, T=0x%X, C=0x%X, trans_id=0x%X", 16u, 4u, 0xC009u, n++);
        if (window.list().size() >= 20000) {
            state.PauseTiming();
            window.list().clear();
            state.ResumeTiming();
        }
    }
}

void BM_LogMsgAsleepWindowShown(benchmark::State& state) { LogWhileAsleep(state, true); }
void BM_LogMsgAsleepWindowHidden(benchmark::State& state) { LogWhileAsleep(state, false); }
BENCHMARK(BM_LogMsgAsleepWindowShown);
BENCHMARK(BM_LogMsgAsleepWindowHidden);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
