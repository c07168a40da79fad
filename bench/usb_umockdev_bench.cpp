// SPDX-License-Identifier: GPL-3.0-or-later
// TakeShoot of a large picture through the libusb stack, unmodified libusb
// and umockdev's usbfs emulation: capture, CheckEvent polls and the
// download in 10000-byte blocks, as the program runs it against a camera
// on a cable. Besides the time it reports what the emulated node was asked
// per TakeShoot: ioctls, reaps, and reaps that found nothing, ioctls per
// download block; and what one small control transfer costs there.
//
// Needs umockdev's preload: the binary starts itself again under
// umockdev-wrapper, and skips where that is missing.

#include <benchmark/benchmark.h>
#include <libusb-1.0/libusb.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ptp/ptp.h"
#include "core/camera/capture.h"
#include "core/camera/download.h"
#include "core/camera/shooting_mode.h"
#include "platform/usb/libusb_stack.h"
#include "core/usb/camera_session.h"
#include "usbfs_bridge.h"
#include "vcam/virtual_bus.h"

namespace {

void BM_TakeShootOverUsbfs(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    vcam::CameraOptions options;
    options.button_seconds = 0;
    options.fps = 0;
    options.picture_bytes = size;
    options.trace_entries = 0;
    vcam::VirtualBus bus(vcam::MakeRealClock());
    vcam::VirtualCamera& camera = bus.addCamera(options);
    snapdeck_test::UsbfsBridge bridge;
    bridge.add(camera.device());
    std::unique_ptr<platform::usb::UsbStack> stack = platform::usb::CreateLibusbStack();
    if (!stack->open()) {
        state.SkipWithError("libusb does not open");
        return;
    }
    CameraList cameras;
    SearchCameras(*stack, cameras);
    if (cameras.empty()) {
        state.SkipWithError("no camera on the emulated bus");
        return;
    }
    CameraSession session;
    session.camera = &cameras.front();
    session.usb = InitPoseidon(*stack, cameras.front());
    if (!session.usb) {
        state.SkipWithError("cannot open the camera");
        return;
    }
    InitPtpParams(session.usb, session.ptp.get());
    const std::string file = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/usbfs_bench.jpg";
    if (ptp_opensession(session.ptp.get(), 1) != PTP_RC_OK || InitShootingMode(&session) != PTP_RC_OK) {
        state.SkipWithError("no session");
    } else {
        const snapdeck_test::UsbfsBridge::Counts before = bridge.counts(camera.device());
        std::chrono::nanoseconds spent{0};
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const CaptureOutcome outcome = TakeShootCapture(&session, file.c_str());
            spent += std::chrono::steady_clock::now() - start;
            if (outcome != CaptureOutcome::Completed) {
                state.SkipWithError("TakeShoot failed");
                break;
            }
        }
        const snapdeck_test::UsbfsBridge::Counts after = bridge.counts(camera.device());
        const double n = double(state.iterations());
        state.counters["ms_per_shoot"] = n > 0 ? std::chrono::duration<double, std::milli>(spent).count() / n : 0;
        state.counters["ioctls_per_shoot"] = n > 0 ? double(after.ioctls - before.ioctls) / n : 0;
        state.counters["reaps_per_shoot"] = n > 0 ? double(after.reaps - before.reaps) / n : 0;
        state.counters["empty_reaps_per_shoot"] = n > 0 ? double(after.empty_reaps - before.empty_reaps) / n : 0;
        // Capture and polls included, so a little above the blocks' own.
        const double blocks = double((size + kBlockSize - 1) / kBlockSize);
        state.counters["ioctls_per_block"] = n > 0 ? double(after.ioctls - before.ioctls) / n / blocks : 0;
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
        ExitShootingMode(&session);
        ptp_closesession(session.ptp.get());
    }
    ExitPoseidon(session.usb);
    ptp_free_params(session.ptp.get());
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

BENCHMARK(BM_TakeShootOverUsbfs)->Arg(5'000'000)->Arg(20'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One GET_STATUS control transfer through plain libusb: what a single
// transfer costs on the emulated bus, whatever its size.
void BM_ControlTransferOverUsbfs(benchmark::State& state) {
    vcam::VirtualBus bus(vcam::MakeRealClock());
    vcam::VirtualCamera& camera = bus.addCamera();
    snapdeck_test::UsbfsBridge bridge;
    bridge.add(camera.device());
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != LIBUSB_SUCCESS) {
        state.SkipWithError("libusb does not open");
        return;
    }
    libusb_device_handle* h =
        libusb_open_device_with_vid_pid(ctx, camera.device().model().vendor, camera.device().model().product);
    if (!h) {
        state.SkipWithError("cannot open the camera");
    } else {
        const unsigned long before = bridge.counts(camera.device()).ioctls;
        for (auto _ : state) {
            unsigned char status[2];
            if (libusb_control_transfer(h, 0x80, 0x00, 0, 0, status, sizeof status, 1000) != 2) {
                state.SkipWithError("GET_STATUS failed");
                break;
            }
        }
        const double n = double(state.iterations());
        state.counters["ioctls_per_transfer"] = n > 0 ? double(bridge.counts(camera.device()).ioctls - before) / n : 0;
        libusb_close(h);
    }
    libusb_exit(ctx);
}

BENCHMARK(BM_ControlTransferOverUsbfs)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // A machine without umockdev skips this one, not the whole `make bench`.
    if (snapdeck_test::ReexecUnderUmockdev(argc, argv)) return 0;
    char dir[] = "/tmp/snapdeck-usbfs-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    setenv("TMPDIR", dir, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
