// SPDX-License-Identifier: GPL-3.0-or-later
// What the camera window's once-a-second look at the bus costs the GUI
// thread: with the session open, and while it waits for a camera that has
// left (another camera of the same model on the bus).

#include <benchmark/benchmark.h>

#include "core/usb/camera_watch.h"
#include "vcam_session.h"

namespace {

void BM_WatchConnected(benchmark::State& state) {
    VcamSession vcam(TestCameraOptions(), 4);
    if (!vcam.start()) return state.SkipWithError("no session");
    CameraWatch watch(vcam.stack());
    for (auto _ : state) benchmark::DoNotOptimize(watch.poll(vcam.session()));
}
BENCHMARK(BM_WatchConnected);

void BM_WatchWaiting(benchmark::State& state) {
    VcamSession vcam(TestCameraOptions(), 4);
    if (!vcam.start()) return state.SkipWithError("no session");
    CameraWatch watch(vcam.stack());
    vcam.camera(0).device().unplug();
    watch.poll(vcam.session());
    DropCameraLink(vcam.session());
    for (auto _ : state) benchmark::DoNotOptimize(watch.poll(vcam.session()));
}
BENCHMARK(BM_WatchWaiting);

}  // namespace
