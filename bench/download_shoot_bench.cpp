// SPDX-License-Identifier: GPL-3.0-or-later
// DownloadShoot end to end: a picture through the virtual camera (no camera
// delays) into a file in a scratch directory, reporting microseconds per
// 10000-byte block, MB/s and how much the peak memory grew while
// downloading (it should not grow with the picture, except where the file
// is written in place and the picture is held whole first).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/camera/download.h"
#include "core/camera/shooting_mode.h"
#include "ptp/ptp.h"
#include "vcam_session.h"

namespace {

size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

long PeakRssKb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

uint32_t Capture(VcamSession& vcam, const std::vector<uint8_t>& picture) {
    vcam.camera().setNextPicture(picture);
    if (ptp_canon_initiatecaptureinmemory(vcam.ptp()) != PTP_RC_OK) return 0;
    return CheckEvent3(&vcam.session());
}

void BM_DownloadShoot(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    // Keep the camera's picture-sized buffers mapped apart from the heap, so
    // the peak RSS shows what the download itself holds.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    vcam::CameraOptions options = TestCameraOptions();
    options.fps = 0;
    options.transfer_request_poll = 1;
    VcamSession vcam(options);
    std::string dir = (std::filesystem::temp_directory_path() / "snapdeck-bench-XXXXXX").string();
    if (!vcam.start() || !mkdtemp(dir.data()) || InitShootingMode(&vcam.session()) != PTP_RC_OK) {
        state.SkipWithError("no virtual camera");
        return;
    }
    uint16_t dest = 3;
    ptp_setdevicepropvalue(vcam.ptp(), 0xD029, &dest, PTP_DTC_UINT16);

    std::vector<uint8_t> picture(size);
    std::mt19937 gen(1);
    for (uint8_t& b : picture) b = static_cast<uint8_t>(gen());
    const std::string path = dir + "/picture.jpg";

    // One download first, so the baseline holds everything a download needs.
    const uint32_t first = Capture(vcam, picture);
    vcam.camera().clearTrace();
    if (!DownloadShoot(&vcam.session(), first, path.c_str())) {
        state.SkipWithError("download failed");
        return;
    }
    // A second name makes every later download write the file in place,
    // holding the whole picture in memory first.
    if (state.range(1) != 0 && link(path.c_str(), (dir + "/second-name.jpg").c_str()) != 0) {
        state.SkipWithError("no hard link");
        return;
    }
    const long rssBefore = PeakRssKb();
    std::chrono::nanoseconds spent{0};
    long heapGrowth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const uint32_t handle = Capture(vcam, picture);
        vcam.camera().clearTrace();  // the camera's own record, not the download's memory
        state.ResumeTiming();
        const size_t heapBefore = HeapInUse();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = DownloadShoot(&vcam.session(), handle, path.c_str());
        spent += std::chrono::steady_clock::now() - start;
        heapGrowth = std::max(heapGrowth, long(HeapInUse()) - long(heapBefore));
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(spent).count();
    const double blocks = double(state.iterations()) * double((size + kBlockSize - 1) / kBlockSize);
    state.counters["us_per_block"] = blocks > 0 ? seconds * 1e6 / blocks : 0;
    state.counters["MB_per_s"] = seconds > 0 ? double(size) * double(state.iterations()) / seconds / 1e6 : 0;
    state.counters["peak_rss_growth_kB"] = double(PeakRssKb() - rssBefore);
    state.counters["heap_growth_B"] = double(heapGrowth);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Arguments: picture bytes; 1 to write over a file with a second hard link.
BENCHMARK(BM_DownloadShoot)
    ->Args({5'000'000, 0})
    ->Args({20'000'000, 0})
    ->Args({5'000'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
