// SPDX-License-Identifier: GPL-3.0-or-later
// What a capture costs the virtual camera: making a camera-like picture
// (EXIF block, 2048 x 1536 detailed chart with the shot number). The first
// picture of a size encodes the whole chart once (BM_CapturePictureFirst);
// every later shot re-encodes only the numbered band (BM_CapturePicture).

#include <benchmark/benchmark.h>

#include "vcam/jpeg_chart.h"

namespace {

void BM_CapturePicture(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
    vcam::PictureStamp stamp;
    uint32_t shot = 1;
    size_t bytes = vcam::MakeCapturePicture(shot, w, h, stamp).size();  // the chart, once
    for (auto _ : state) {
        std::vector<uint8_t> jpeg = vcam::MakeCapturePicture(++shot, w, h, stamp);
        benchmark::DoNotOptimize(jpeg.data());
        bytes = jpeg.size();
    }
    state.counters["picture_bytes"] = static_cast<double>(bytes);
}

void BM_CapturePictureFirst(benchmark::State& state) {
    vcam::PictureStamp stamp;
    int w = 2000;
    for (auto _ : state) {
        // A new size each time, so the chart is encoded again.
        std::vector<uint8_t> jpeg = vcam::MakeCapturePicture(1, w, w * 3 / 4, stamp);
        benchmark::DoNotOptimize(jpeg.data());
        w += 16;
    }
}

}  // namespace

BENCHMARK(BM_CapturePicture)->Arg(2048)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapturePictureFirst)->Iterations(3)->Unit(benchmark::kMillisecond);
