// SPDX-License-Identifier: GPL-3.0-or-later
// Video recording: appending 320 x 240 4:2:0 frames (115,206 bytes each)
// to a YUV4MPEG2 file, the planes alone and with the conversion of a
// virtual-camera frame as the recorder runs it. At 15 to 30 frames per
// second a frame must cost well below a millisecond. The file is started
// afresh every kFramesPerFile frames (outside the timing) so the bench does
// not fill the disk.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vcam/jpeg_chart.h"
#include "core/viewfinder/video_recorder.h"
#include "core/viewfinder/video_writer.h"

namespace {

constexpr int kFramesPerFile = 512;
constexpr int64_t kFrameFileBytes = 6 + 320 * 240 * 3 / 2;

class Recording {
public:
    explicit Recording(benchmark::State& state) : m_state(state) {
        std::string pattern = (std::filesystem::temp_directory_path() / "video_writer_bench.XXXXXX").string();
        if (mkdtemp(pattern.data())) m_dir = pattern;
        InitVideoRecorder(&rec);
        rec.fileName = m_dir + "/video.yuv";
        rec.pictureBuffer = m_picture.data();
        rec.pictureBufferSize = kDecodeBufferSize;
        rec.frameData = m_frame.data();
        rec.frameSize = static_cast<uint32_t>(m_frame.size());
        if (m_dir.empty() || !DecodeFrame(&rec) || !OpenVideo(&rec, &video)) state.SkipWithError("no recording");
        for (int p = 0; p < 3 && rec.planes[p]; ++p) memset(rec.planes[p], 0x80, p ? 320 * 240 / 4 : 320 * 240);
    }
    ~Recording() {
        CloseVideo(&rec, &video);
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }

    // Starts a new file now and then, untimed.
    void next() {
        if (++m_frames % kFramesPerFile != 0) return;
        m_state.PauseTiming();
        CloseVideo(&rec, &video);
        if (!OpenVideo(&rec, &video)) m_state.SkipWithError("reopen failed");
        m_state.ResumeTiming();
    }

    VideoRecorder rec;
    VideoWriter video;

private:
    benchmark::State& m_state;
    std::string m_dir;
    std::vector<uint8_t> m_frame = vcam::MakeViewfinderFrame(42, vcam::CameraOptions{});
    std::vector<unsigned char> m_picture = std::vector<unsigned char>(kDecodeBufferSize);
    int m_frames = 0;
};

void BM_WriteVideoFrame(benchmark::State& state) {
    Recording r(state);
    for (auto _ : state) {
        if (WriteVideoFrame(&r.rec, &r.video) == 0) state.SkipWithError("write failed");
        r.next();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kFrameFileBytes);
}
BENCHMARK(BM_WriteVideoFrame)->Unit(benchmark::kMicrosecond);

void BM_RecordFrame(benchmark::State& state) {
    Recording r(state);
    for (auto _ : state) {
        if (RecordFrame(&r.rec, &r.video) == 0) state.SkipWithError("record failed");
        r.next();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kFrameFileBytes);
}
BENCHMARK(BM_RecordFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
