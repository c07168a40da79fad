// SPDX-License-Identifier: GPL-3.0-or-later
// A LogMsg while the application sleeps draws its row at once (no loop
// turns during a blocking camera call): the cost of that per entry, with
// the log window shown, against the same call with the window hidden.
// Then a TakeShoot's log traffic (its lines, each followed by the turn of
// the loop the camera wait makes) with the window open on a full list of
// 100,000 entries, against the same with the window closed: the open window
// should cost nothing per picture.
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

constexpr size_t kFull = 100000;
constexpr int kCaptureLines = 40;

void FillTo(LogWindow& window, size_t count) {
    LogEntry e;
    BuildLogEntry(&e, kLogDebug, "21-12-26", "07:40:00", "evdata: L=0x10, T=0x4, C=0xC009, trans_id=0x1");
    while (window.list().size() < count) window.list().append(e);
    QCoreApplication::processEvents();
}

// The lines one scripted capture logs, in order, with the camera's waits.
void LogOneCapture(toolkit::Toolkit& tk, unsigned shot) {
    LogMsg(kLogDebug, "SET8 ok");
    LogMsg(kLogDebug, "Initiating capture...");
    tk.cameraWaitTurn();
    for (int i = 0; i < kCaptureLines - 5; ++i) {
        LogMsg(kLogDebug, "evdata: L=0x%X, T=0x%X, C=0x%X, trans_id=0x%X", 16u, 4u, 0xC009u, unsigned(i));
        tk.cameraWaitTurn();
    }
    LogMsg(kLogDebug, "Downloading 'RAM:shot_%04u.jpg'...", shot);
    tk.cameraWaitTurn();
    LogMsg(kLogStd, "Capture completed");
    LogMsg(kLogDebug, "SET8 ok");
    tk.cameraWaitTurn(true);
    QCoreApplication::processEvents();
}

void CaptureTraffic(benchmark::State& state, bool open) {
    toolkit::Toolkit tk;
    LogWindow window(nullptr);
    window.resize(640, 360);
    FillTo(window, kFull - 2000);
    if (open) {
        window.show();
        QCoreApplication::processEvents();
    }
    unsigned shot = 0;
    for (auto _ : state) {
        {
            toolkit::SleepGuard asleep(&tk);
            LogOneCapture(tk, shot++);
        }
        if (window.list().size() > kFull - 100) {
            state.PauseTiming();
            window.list().clear();
            FillTo(window, kFull - 2000);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCaptureLines);
}

void BM_CaptureLogWindowOpenFull(benchmark::State& state) { CaptureTraffic(state, true); }
void BM_CaptureLogWindowClosedFull(benchmark::State& state) { CaptureTraffic(state, false); }
BENCHMARK(BM_CaptureLogWindowOpenFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureLogWindowClosedFull)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
