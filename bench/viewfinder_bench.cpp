// SPDX-License-Identifier: GPL-3.0-or-later
// Viewfinder frame decoding: one 320 x 240 4:2:2 frame from the virtual
// camera, per iteration, to the display's RGB picture (DecodeFrame) and to
// 4:2:0 planes (the raw-data conversion alone, and ConvertFrame with the
// studio-range rescale as the recorder runs it). At 15 to 30 frames per
// second each must stay well below a millisecond. The luminance histogram
// drawn over every frame must cost at most a tenth of that frame's decode:
// BM_LumaHistogram's and BM_ColourHistogram's counter of_decode is the
// count's time over the decode's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "vcam/jpeg_chart.h"
#include "core/viewfinder/luma_histogram.h"
#include "core/viewfinder/sd_jpegutils.h"
#include "core/viewfinder/video_recorder.h"

namespace {

std::vector<uint8_t> Frame() { return vcam::MakeViewfinderFrame(42, vcam::CameraOptions{}); }

// One frame decoded into an RGB picture, as the display does it.
struct RgbDecode {
    const std::vector<uint8_t> frame = Frame();
    std::vector<unsigned char> picture = std::vector<unsigned char>(kDecodeBufferSize);
    VideoRecorder rec;
    RgbDecode() {
        InitVideoRecorder(&rec);
        rec.pictureBuffer = picture.data();
        rec.pictureBufferSize = kDecodeBufferSize;
    }
    bool run() {
        rec.frameData = frame.data();
        rec.frameSize = static_cast<uint32_t>(frame.size());
        return DecodeFrame(&rec);
    }
};

void BM_DecodeFrameRgb(benchmark::State& state) {
    RgbDecode decoder;
    for (auto _ : state) {
        if (!decoder.run()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoder.picture.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFrameRgb)->Unit(benchmark::kMicrosecond);

// Each iteration decodes the frame and then counts it, each timed on its
// own, so that the ratio of_decode holds however busy the machine is.
template <class Count>
void TimeAgainstDecode(benchmark::State& state, Count count) {
    using Clock = std::chrono::steady_clock;
    RgbDecode decoder;
    Clock::duration decode{}, counting{};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        if (!decoder.run()) state.SkipWithError("decode failed");
        const Clock::time_point t1 = Clock::now();
        count(decoder.picture.data());
        counting += Clock::now() - t1;
        decode += t1 - t0;
    }
    const double n = double(state.iterations());
    state.counters["histogram_us"] = std::chrono::duration<double, std::micro>(counting).count() / n;
    state.counters["decode_us"] = std::chrono::duration<double, std::micro>(decode).count() / n;
    state.counters["of_decode"] = std::chrono::duration<double>(counting) / std::chrono::duration<double>(decode);
}

// The luma histogram alone, at its own step.
void BM_LumaHistogram(benchmark::State& state) {
    LumaHistogram histogram{};
    TimeAgainstDecode(state, [&](const uint8_t* rgb) {
        CountLuma(rgb, 320, 240, 320 * 3, kDisplayLumaStep, &histogram);
        benchmark::DoNotOptimize(histogram.data());
    });
}
BENCHMARK(BM_LumaHistogram)->Unit(benchmark::kMicrosecond);

// The histogram the display counts for each new frame: red, green, blue
// and luma, with its clipping marks.
void BM_ColourHistogram(benchmark::State& state) {
    ColourHistogram histogram;
    TimeAgainstDecode(state, [&](const uint8_t* rgb) {
        CountColours(rgb, 320, 240, 320 * 3, kDisplayColourStep, &histogram);
        benchmark::DoNotOptimize(FindClipping(histogram));
    });
}
BENCHMARK(BM_ColourHistogram)->Unit(benchmark::kMicrosecond);

void BM_JpegToYuv420(benchmark::State& state) {
    const std::vector<uint8_t> frame = Frame();
    std::vector<unsigned char> y(320 * 240), cb(320 * 240 / 4), cr(320 * 240 / 4);
    for (auto _ : state) {
        if (JpegToYuv420(frame.data(), frame.size(), kInterlaceNone, kChroma420, 320, 240, y.data(), cb.data(),
                         cr.data()) != 0)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JpegToYuv420)->Unit(benchmark::kMicrosecond);

void BM_ConvertFrameStudioRange(benchmark::State& state) {
    const std::vector<uint8_t> frame = Frame();
    std::vector<unsigned char> picture(kDecodeBufferSize), y(320 * 240), cb(320 * 240 / 4), cr(320 * 240 / 4);
    VideoRecorder rec;
    InitVideoRecorder(&rec);
    rec.frameData = frame.data();
    rec.frameSize = static_cast<uint32_t>(frame.size());
    rec.pictureBuffer = picture.data();
    rec.pictureBufferSize = kDecodeBufferSize;
    if (!DecodeFrame(&rec)) state.SkipWithError("decode failed");
    rec.planes[kPlaneY] = y.data();
    rec.planes[kPlaneCb] = cb.data();
    rec.planes[kPlaneCr] = cr.data();
    rec.planeWidth = 320;
    rec.planeHeight = 240;
    for (auto _ : state) {
        if (ConvertFrame(&rec) != 0) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertFrameStudioRange)->Unit(benchmark::kMicrosecond);

}  // namespace
