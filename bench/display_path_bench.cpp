// SPDX-License-Identifier: GPL-3.0-or-later
// The viewfinder's display path against the least a decoder can do, on the
// same 16 virtual-camera frames (320 x 240, 4:2:2):
//   BM_DisplayPath       the feed's handling of one fetched frame: decoded
//                        and made the picture the display paints.
//   BM_TjDecompress      libjpeg-turbo's tjDecompress2 into an RGB buffer.
//   BM_DisplayRatios     both, and DecodeFrame alone, interleaved in one run:
//                        display_vs_tj (target <= 1.03), decode_vs_tj.

#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "vcam/jpeg_chart.h"
#include "core/viewfinder/video_recorder.h"
#include "core/viewfinder/viewfinder_feed.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 16;

const std::vector<std::vector<uint8_t>>& Frames() {
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> f;
        for (int i = 0; i < kFrames; ++i) f.push_back(vcam::MakeViewfinderFrame(uint32_t(i), vcam::CameraOptions{}));
        return f;
    }();
    return frames;
}

class Tj {
public:
    Tj() : m_handle(tjInitDecompress()) {}
    ~Tj() {
        if (m_handle) tjDestroy(m_handle);
    }
    Tj(const Tj&) = delete;
    Tj& operator=(const Tj&) = delete;
    bool decode(const std::vector<uint8_t>& jpeg) {
        return m_handle && tjDecompress2(m_handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), m_rgb.data(),
                                         320, 320 * 3, 240, TJPF_RGB, 0) == 0;
    }

private:
    tjhandle m_handle;
    std::vector<unsigned char> m_rgb = std::vector<unsigned char>(kDecodeBufferSize);
};

bool Present(ViewfinderFeed& feed, const std::vector<uint8_t>& jpeg) {
    ViewfinderFeed::Record record;
    std::string status;
    return feed.present(jpeg.data(), uint32_t(jpeg.size()), &record, &status) == ViewfinderFeed::Frame::kShown;
}

struct BareDecode {
    std::vector<unsigned char> picture = std::vector<unsigned char>(kDecodeBufferSize);
    VideoRecorder rec;
    BareDecode() {
        InitVideoRecorder(&rec);
        rec.pictureBuffer = picture.data();
        rec.pictureBufferSize = kDecodeBufferSize;
    }
    bool run(const std::vector<uint8_t>& jpeg) {
        rec.frameData = jpeg.data();
        rec.frameSize = uint32_t(jpeg.size());
        return DecodeFrame(&rec);
    }
};

void BM_DisplayPath(benchmark::State& state) {
    ViewfinderFeed feed;
    int i = 0;
    for (auto _ : state) {
        if (!Present(feed, Frames()[size_t(i)])) state.SkipWithError("frame not shown");
        i = (i + 1) % kFrames;
        benchmark::DoNotOptimize(feed.picture());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisplayPath)->Unit(benchmark::kMicrosecond);

void BM_TjDecompress(benchmark::State& state) {
    Tj tj;
    int i = 0;
    for (auto _ : state) {
        if (!tj.decode(Frames()[size_t(i)])) state.SkipWithError("tjDecompress2 failed");
        i = (i + 1) % kFrames;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TjDecompress)->Unit(benchmark::kMicrosecond);

// Each frame goes through every path in turn, each timed on its own, so
// that drifts of the machine's speed hit all of them alike; a round sums
// kRound frames per path, and the best round of each counts.
void BM_DisplayRatios(benchmark::State& state) {
    constexpr int kRound = 256;
    ViewfinderFeed feed;
    Tj tj;
    BareDecode bare;
    double best[3] = {1e9, 1e9, 1e9};  // display, tj, decode
    auto seconds = [](auto&& body) {
        const Clock::time_point start = Clock::now();
        body();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        double sum[3] = {0, 0, 0};
        for (int n = 0; n < kRound; ++n) {
            const std::vector<uint8_t>& f = Frames()[size_t(n % kFrames)];
            sum[0] += seconds([&] { Present(feed, f); });
            sum[1] += seconds([&] { tj.decode(f); });
            sum[2] += seconds([&] { bare.run(f); });
        }
        for (int k = 0; k < 3; ++k) best[k] = std::min(best[k], sum[k] / kRound);
    }
    state.counters["display_us"] = best[0] * 1e6;
    state.counters["tj_us"] = best[1] * 1e6;
    state.counters["decode_us"] = best[2] * 1e6;
    state.counters["display_vs_tj"] = best[0] / best[1];
    state.counters["decode_vs_tj"] = best[2] / best[1];
}
BENCHMARK(BM_DisplayRatios)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
