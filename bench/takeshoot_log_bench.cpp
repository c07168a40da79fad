// SPDX-License-Identifier: GPL-3.0-or-later
// A whole scripted TakeShoot through the program (its command port, the
// capture, the download into RAM:, every line it logs) on the virtual
// camera, with the log window open and holding its full 100,000 entries,
// against the same with the window closed: the open window should cost
// nothing per picture (at most 1.05 times the time). Under a Hold, so the
// camera stays in shooting mode and the figure is the capture's own; the
// plain TakeShoot (entering shooting mode and its 1.5 s wait) follows.
// Offscreen by default; QT_QPA_PLATFORM=xcb on a display for a desktop's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/log/log.h"
#include "gui/app/app.h"
#include "gui/app/app_context.h"
#include "gui/app/port_link.h"
#include "gui/log/log_window.h"
#include "platform/port/port_client.h"
#include "vcam_session.h"

namespace {

// The program on a virtual camera, with its port, in directories of its own.
struct Program {
    QTemporaryDir dir;
    std::unique_ptr<VcamSession> vcam;
    app::AppContext context;
    std::unique_ptr<App> app;

    Program() {
        qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
        qputenv("SNAPDECK_RAM", (dir.path() + "/ram").toLocal8Bit());
        vcam = std::make_unique<VcamSession>(TestCameraOptions());
        app::SetContext(&context);
        app = std::make_unique<App>(&vcam->stack(), App::Options{true});
        context.application = app.get();
        app->mInitApp();
    }
    ~Program() {
        if (app && app->cameraWindow) app->mExitApp();
        context.application = nullptr;
        app::SetContext(nullptr);
        app.reset();
        vcam.reset();
    }
    bool ready() const { return app && app->cameraWindow && app->port() && app->logWindow; }

    // Sends one command as a script does and turns the loop until it is
    // answered.
    std::string run(const std::string& line) {
        std::string reply;
        std::atomic<bool> done{false};
        std::thread client([&] {
            std::string error;
            if (!platform::port::SendCommand(app->port()->path(), line, 60000, &reply, &error)) reply = error;
            done = true;
        });
        QTimer tick;
        tick.start(1);
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        client.join();
        return reply;
    }
};

void FillLog(LogWindow& window) {
    LogEntry e;
    BuildLogEntry(&e, kLogDebug, "21-12-26", "07:40:00", "evdata: L=0x10, T=0x4, C=0xC009, trans_id=0x1");
    while (window.list().size() < kLogListLimit) window.list().append(e);
    QCoreApplication::processEvents();
}

void TakeShoots(benchmark::State& state, bool open, bool held) {
    Program program;
    if (!program.ready()) {
        state.SkipWithError("the program did not start");
        return;
    }
    LogWindow& log = *program.app->logWindow;
    log.resize(640, 360);
    FillLog(log);
    if (open) {
        log.show();
        QCoreApplication::processEvents();
    }
    if (held && program.run("Hold 3600").rfind("OK", 0) != 0) {
        state.SkipWithError("Hold failed");
        return;
    }
    unsigned shot = 0;
    for (auto _ : state) {
        const std::string reply = program.run("TakeShoot RAM:shot_" + std::to_string(shot++ % 8) + ".jpg");
        if (reply.rfind("OK 1", 0) != 0) {
            state.SkipWithError(("TakeShoot: " + reply).c_str());
            break;
        }
    }
    state.counters["log_entries"] = static_cast<double>(log.list().size());
    if (held) program.run("Hold 0");
}

void BM_HeldTakeShootLogWindowOpenFull(benchmark::State& state) { TakeShoots(state, true, true); }
void BM_HeldTakeShootLogWindowClosed(benchmark::State& state) { TakeShoots(state, false, true); }
void BM_TakeShootLogWindowOpenFull(benchmark::State& state) { TakeShoots(state, true, false); }
void BM_TakeShootLogWindowClosed(benchmark::State& state) { TakeShoots(state, false, false); }
BENCHMARK(BM_HeldTakeShootLogWindowOpenFull)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HeldTakeShootLogWindowClosed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TakeShootLogWindowOpenFull)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_TakeShootLogWindowClosed)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SNAPDECK_USB", "virtual", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
