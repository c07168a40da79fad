// SPDX-License-Identifier: GPL-3.0-or-later
// The headless program beside the desktop one, each built program on the
// virtual camera and driven through the command port as snapdeck-cmd does:
// a TakeShoot's time (a whole cycle, and held in shooting mode by a Hold),
// and the memory each holds with the camera open (resident set before the
// first picture, after the last and its peak; the virtual camera's card,
// which keeps every picture, is in the same process).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <sstream>
#include <string>

#include "child_process.h"
#include "platform/port/command_port.h"
#include "platform/port/port_client.h"

namespace {

enum Program { kDesktop = 0, kHeadless = 1 };

// "VmRSS" or "VmHWM" of the process, in KiB.
double StatusKib(pid_t pid, const std::string& key) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
    return 0;
}

struct Running {
    ProgramDirs dirs;
    std::unique_ptr<Child> child;
    std::string path;

    bool start(Program program) {
        ChildOptions o = dirs.program({{"SNAPDECK_VIRTUAL_BUTTON", "0"}});
        o.unset = {"SNAPDECK_VIRTUAL_FAULTS", "SNAPDECK_VIRTUAL_CAMERAS", "SNAPDECK_VIRTUAL"};
        if (program == kHeadless) {
            o.argv.push_back("--headless");
            o.set.erase("QT_QPA_PLATFORM");
            o.unset.insert(o.unset.end(), {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
        }
        child = std::make_unique<Child>(o);
        // The port is looked up in this process's runtime directory.
        setenv("XDG_RUNTIME_DIR", o.set["XDG_RUNTIME_DIR"].c_str(), 1);
        if (!Eventually([&] { return dirs.sessionOpen(); })) return false;
        path = platform::port::PortPath(platform::port::kPortBaseName, false);
        // Served once the port answers.
        return Eventually([&] { return send("Hold 0").rfind("OK", 0) == 0; });
    }
    std::string send(const std::string& line) {
        std::string reply, error;
        platform::port::SendCommand(path, line, 60000, &reply, &error);
        return reply.empty() ? error : reply;
    }
    ~Running() {
        if (!child) return;
        send("QUIT");
        child->wait(20000);
    }
};

const char* Name(Program p) { return p == kDesktop ? "desktop" : "headless"; }

void TakeShoots(benchmark::State& state, bool held) {
    const auto program = Program(state.range(0));
    state.SetLabel(Name(program));
    Running run;
    if (!run.start(program)) return state.SkipWithError(("the program did not start: " + run.child->output()).c_str());
    // With the camera open, before the first picture (which the virtual
    // camera keeps on its card, in the same process).
    state.counters["open_rss_kib"] = StatusKib(run.child->pid(), "VmRSS");
    if (held && run.send("Hold 600").rfind("OK", 0) != 0) return state.SkipWithError("Hold failed");
    const std::string line = "TakeShoot " + (run.dirs.root() / "shot.jpg").string();
    for (auto _ : state) {
        const std::string reply = run.send(line);
        if (reply.rfind("OK", 0) != 0) return state.SkipWithError(("TakeShoot: " + reply).c_str());
    }
    state.counters["rss_kib"] = StatusKib(run.child->pid(), "VmRSS");
    state.counters["peak_rss_kib"] = StatusKib(run.child->pid(), "VmHWM");
}

// Entering shooting mode, its settle pause, the capture, the download, leaving.
void BM_TakeShootCycle(benchmark::State& state) { TakeShoots(state, false); }
// The capture and the download alone, as in a series.
void BM_TakeShootHeld(benchmark::State& state) { TakeShoots(state, true); }

#ifdef SNAPDECK_DESKTOP
#define PROGRAMS ->Arg(kDesktop)->Arg(kHeadless)
#else
#define PROGRAMS ->Arg(kHeadless)
#endif
BENCHMARK(BM_TakeShootCycle) PROGRAMS->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_TakeShootHeld) PROGRAMS->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace
