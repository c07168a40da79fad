// SPDX-License-Identifier: GPL-3.0-or-later
// What recording costs per viewfinder frame, on two sets of 16 frames
// (320 x 240, 4:2:2): the virtual camera's (argument 0) and the textured,
// noisy frames kept in bench/frames (argument 1, made by
// make_textured_frames):
//   BM_BareRawDecode    libjpeg's raw-data decode alone, luma straight into
//                       its plane, chroma into working rows: the decoder's
//                       own floor.
//   BM_BarePipeline     the same, chroma rows averaged to 4:2:0 and the
//                       studio-range rescale; the least any recorder can do.
//   BM_ConvertFrame     the recorder's conversion (ConvertFrame).
//   BM_RecordFrame      conversion and append to a file (RecordFrame).
//   BM_Jpeg2yuv         mjpegtools' jpeg2yuv on the same frames as files,
//                       writing a file; skipped when it is not installed.
//   BM_RecordingRatios  all of them interleaved in one run, with the ratios
//                       as counters (write_us: a frame's bytes appended by
//                       a plain write()): convert_vs_raw (target <= 1.15),
//                       record_vs_jpeg2yuv (target <= 0.5 on the camera's
//                       frames, <= 0.65 on the textured ones).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "vcam/jpeg_chart.h"
#include "core/viewfinder/sd_jpegutils.h"
#include "core/viewfinder/video_recorder.h"
#include "core/viewfinder/video_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 16;
constexpr int kW = 320;
constexpr int kH = 240;
constexpr size_t kLuma = size_t(kW) * kH;

using FrameSet = std::vector<std::vector<uint8_t>>;

FrameSet CameraFrames() {
    FrameSet f;
    for (int i = 0; i < kFrames; ++i) f.push_back(vcam::MakeViewfinderFrame(uint32_t(i), vcam::CameraOptions{}));
    return f;
}

FrameSet TexturedFrames() {
    FrameSet f;
    for (int i = 0; i < kFrames; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/textured-%02d.jpg", i);
        FILE* in = fopen((std::string(SNAPDECK_BENCH_FRAMES) + name).c_str(), "rb");
        if (!in) return {};
        std::vector<uint8_t> bytes;
        unsigned char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(in);
        f.push_back(std::move(bytes));
    }
    return f;
}

// Frame set 0 is the virtual camera's, 1 the textured one (empty when its
// files are missing).
int g_set = 0;
const FrameSet& Frames(int set = g_set) {
    static const FrameSet camera = CameraFrames();
    static const FrameSet textured = TexturedFrames();
    return set == 1 ? textured : camera;
}

// Selects the frame set of the benchmark's argument; false when it is missing.
bool UseSet(benchmark::State& state) {
    g_set = int(state.range(0));
    state.SetLabel(g_set == 1 ? "textured frames" : "camera frames");
    if (Frames().size() == size_t(kFrames)) return true;
    state.SkipWithError("textured frames missing from " SNAPDECK_BENCH_FRAMES);
    return false;
}

struct Planes {
    std::vector<unsigned char> y = std::vector<unsigned char>(kLuma), cb = std::vector<unsigned char>(kLuma / 4),
                               cr = std::vector<unsigned char>(kLuma / 4);
};

// The exact studio-range rescale as a plain vectorisable loop, kept here so
// the baseline does not move with the code it measures.
void BareScale(unsigned char* p, size_t n, unsigned factor, int shift) {
    constexpr size_t kBlock = 64;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (size_t k = 0; k < kBlock; ++k) p[i + k] = static_cast<unsigned char>(16 + ((p[i + k] * factor) >> shift));
    for (; i < n; ++i) p[i] = static_cast<unsigned char>(16 + ((p[i] * factor) >> shift));
}

struct BareError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
void BareAbandon(j_common_ptr info) { longjmp(reinterpret_cast<BareError*>(info->err)->jump, 1); }

// The bare pipeline: no crop, no field handling, luma rows decoded in place.
// With rawOnly, libjpeg's raw-data decode with nothing after it: chroma
// stays in its working rows, and nothing is rescaled.
bool BareDecode(const std::vector<uint8_t>& jpeg, Planes* p, bool rawOnly = false) {
    jpeg_decompress_struct info{};
    BareError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = BareAbandon;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    info.raw_data_out = TRUE;
    info.out_color_space = JCS_YCbCr;
    info.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&info);
    const int vsf = info.comp_info[0].v_samp_factor;
    if (info.output_width != kW || info.output_height != kH || info.comp_info[0].h_samp_factor != 2 ||
        (vsf != 1 && vsf != 2)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const int lumaRows = 8 * vsf;
    static unsigned char chroma[2][8][kW / 2];
    JSAMPROW yRows[16], cbRows[8], crRows[8];
    for (int r = 0; r < 8; ++r) cbRows[r] = chroma[0][r], crRows[r] = chroma[1][r];
    JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
    int chromaRow = 0;
    while (info.output_scanline < info.output_height) {
        for (int r = 0; r < lumaRows; ++r) yRows[r] = p->y.data() + size_t(info.output_scanline + r) * kW;
        jpeg_read_raw_data(&info, planes, JDIMENSION(lumaRows));
        if (rawOnly) continue;
        if (vsf == 2) {
            for (int r = 0; r < 8; ++r, ++chromaRow) {
                memcpy(p->cb.data() + size_t(chromaRow) * kW / 2, chroma[0][r], kW / 2);
                memcpy(p->cr.data() + size_t(chromaRow) * kW / 2, chroma[1][r], kW / 2);
            }
        } else {
            for (int r = 0; r < 8; r += 2, ++chromaRow) {
                unsigned char* b = p->cb.data() + size_t(chromaRow) * kW / 2;
                unsigned char* c = p->cr.data() + size_t(chromaRow) * kW / 2;
                for (int x = 0; x < kW / 2; ++x) {
                    b[x] = static_cast<unsigned char>((chroma[0][r][x] + chroma[0][r + 1][x]) >> 1);
                    c[x] = static_cast<unsigned char>((chroma[1][r][x] + chroma[1][r + 1][x]) >> 1);
                }
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (rawOnly) return true;
    BareScale(p->y.data(), kLuma, 14071, 14);
    BareScale(p->cb.data(), kLuma / 4, 28785, 15);
    BareScale(p->cr.data(), kLuma / 4, 28785, 15);
    return true;
}

// The recorder with its geometry known, as after the display's decode.
class Recorder {
public:
    Recorder() {
        InitVideoRecorder(&rec);
        rec.pictureBuffer = m_picture.data();
        rec.pictureBufferSize = kDecodeBufferSize;
        load(0);
        if (!DecodeFrame(&rec)) return;
        rec.planes[kPlaneY] = m_planes.y.data();
        rec.planes[kPlaneCb] = m_planes.cb.data();
        rec.planes[kPlaneCr] = m_planes.cr.data();
        rec.planeWidth = rec.width;
        rec.planeHeight = rec.height;
    }
    void load(int i) {
        rec.frameData = Frames()[size_t(i)].data();
        rec.frameSize = uint32_t(Frames()[size_t(i)].size());
    }
    VideoRecorder rec;

private:
    std::vector<unsigned char> m_picture = std::vector<unsigned char>(kDecodeBufferSize);
    Planes m_planes;
};

// A temporary directory for the files, removed at the end: in memory where
// the machine has /dev/shm, as "RAM:" is on a desktop (the runtime
// directory), so the disk's own speed stays out of the figures.
class TempDir {
public:
    TempDir() {
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "recording_bench.XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() {
        if (!path.empty()) fs::remove_all(path);
    }
    std::string path;
};

// Appends frames to a recording; restart() begins a new file, so the disk
// does not fill (callers do it outside the timing: a recording never
// deletes a long file while it runs).
class FileRecording {
public:
    explicit FileRecording(const std::string& dir) {
        m_r.rec.fileName = dir + "/video.yuv";
        m_r.rec.planes[kPlaneY] = m_r.rec.planes[kPlaneCb] = m_r.rec.planes[kPlaneCr] = nullptr;
        ok = OpenVideo(&m_r.rec, &m_video);
    }
    ~FileRecording() { CloseVideo(&m_r.rec, &m_video); }
    bool frame(int i) {
        m_r.load(i);
        return RecordFrame(&m_r.rec, &m_video) != 0;
    }
    void restart() {
        CloseVideo(&m_r.rec, &m_video);
        ok = OpenVideo(&m_r.rec, &m_video);
    }
    bool ok = false;

private:
    Recorder m_r;
    VideoWriter m_video;
};

std::string FindJpeg2yuv() {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/jpeg2yuv";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// jpeg2yuv over the frames written as files, loops times over, into a file.
// Returns the seconds per frame, or a negative value when it failed.
class Jpeg2yuv {
public:
    explicit Jpeg2yuv(const std::string& dir) : m_dir(dir), m_tool(FindJpeg2yuv()) {
        for (int i = 0; i < kFrames; ++i) {
            char name[32];
            snprintf(name, sizeof name, "/f%04d.jpg", i);
            FILE* f = fopen((dir + name).c_str(), "wb");
            if (!f) return;
            fwrite(Frames()[size_t(i)].data(), 1, Frames()[size_t(i)].size(), f);
            fclose(f);
        }
        m_ready = !m_tool.empty();
    }
    bool available() const { return m_ready; }

    double secondsPerFrame(int loops) {
        const std::string pattern = m_dir + "/f%04d.jpg";
        const std::string loopText = std::to_string(loops);
        const std::string out = m_dir + "/jpeg2yuv.yuv";
        unlink(out.c_str());  // the last run's output goes before the timing
        const char* argv[] = {"jpeg2yuv",      "-v",   "0", "-f", "25", "-I", "p", "-l", loopText.c_str(), "-j",
                              pattern.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const Clock::time_point start = Clock::now();
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, m_tool.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A run that wrote fewer frames than asked did not do the work.
        std::error_code ec;
        const uintmax_t bytes = fs::file_size(out, ec);
        if (ec || bytes < uintmax_t(loops) * kFrames * (kLuma * 3 / 2)) return -1;
        return seconds / (loops * kFrames);
    }

private:
    std::string m_dir;
    std::string m_tool;
    bool m_ready = false;
};

void BM_BareRawDecode(benchmark::State& state) {
    if (!UseSet(state)) return;
    Planes p;
    int i = 0;
    for (auto _ : state) {
        if (!BareDecode(Frames()[size_t(i)], &p, true)) state.SkipWithError("raw decode failed");
        i = (i + 1) % kFrames;
        benchmark::DoNotOptimize(p.y.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRawDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BarePipeline(benchmark::State& state) {
    if (!UseSet(state)) return;
    Planes p;
    int i = 0;
    for (auto _ : state) {
        if (!BareDecode(Frames()[size_t(i)], &p)) state.SkipWithError("bare decode failed");
        i = (i + 1) % kFrames;
        benchmark::DoNotOptimize(p.y.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarePipeline)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ConvertFrame(benchmark::State& state) {
    if (!UseSet(state)) return;
    Recorder r;
    int i = 0;
    for (auto _ : state) {
        r.load(i);
        if (ConvertFrame(&r.rec) != 0) state.SkipWithError("conversion failed");
        i = (i + 1) % kFrames;
        benchmark::DoNotOptimize(r.rec.planes[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RecordFrame(benchmark::State& state) {
    if (!UseSet(state)) return;
    TempDir dir;
    FileRecording recording(dir.path);
    if (dir.path.empty() || !recording.ok) state.SkipWithError("no recording");
    int i = 0;
    int64_t n = 0;
    for (auto _ : state) {
        if (!recording.frame(i)) state.SkipWithError("record failed");
        i = (i + 1) % kFrames;
        if (++n % 512 == 0) {
            state.PauseTiming();
            recording.restart();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Jpeg2yuv(benchmark::State& state) {
    if (!UseSet(state)) return;
    TempDir dir;
    Jpeg2yuv tool(dir.path);
    if (!tool.available()) {
        state.SkipWithError("jpeg2yuv not installed (Debian package mjpegtools): comparison skipped");
        return;
    }
    double perFrame = 0;
    for (auto _ : state) {
        perFrame = tool.secondsPerFrame(32);
        if (perFrame < 0) {
            state.SkipWithError("jpeg2yuv failed");
            break;
        }
        state.SetIterationTime(perFrame);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Jpeg2yuv)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

// Each round times kRound frames of every path back to back, so drifts of
// the machine's speed hit all of them alike; the best round of each counts.
void BM_RecordingRatios(benchmark::State& state) {
    constexpr int kRound = 512;
    if (!UseSet(state)) return;
    TempDir dir;
    Jpeg2yuv tool(dir.path);
    FileRecording recording(dir.path);
    Recorder convert;
    Planes bare;
    double best[6] = {1e9, 1e9, 1e9, 1e9, 1e9, 1e9};  // bare, convert, record, jpeg2yuv, raw, write
    // A frame's bytes appended with plain write(): the file system's part of
    // the recording.
    const std::vector<unsigned char> frameBytes(6 + kLuma * 3 / 2, 0x80);
    const std::string plain = dir.path + "/plain.yuv";
    // Each path runs once over the frames before it is timed, so that none
    // pays for the caches the one before it (or jpeg2yuv's process) left.
    auto timed = [](auto&& body) {
        for (int n = 0; n < kFrames; ++n) body(n);
        const Clock::time_point start = Clock::now();
        for (int n = 0; n < kRound; ++n) body(n % kFrames);
        return std::chrono::duration<double>(Clock::now() - start).count() / kRound;
    };
    for (auto _ : state) {
        best[4] = std::min(best[4], timed([&](int i) { BareDecode(Frames()[size_t(i)], &bare, true); }));
        best[0] = std::min(best[0], timed([&](int i) { BareDecode(Frames()[size_t(i)], &bare); }));
        best[1] = std::min(best[1], timed([&](int i) {
                               convert.load(i);
                               ConvertFrame(&convert.rec);
                           }));
        recording.restart();
        best[2] = std::min(best[2], timed([&](int i) { recording.frame(i); }));
        const int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        best[5] = std::min(best[5], timed([&](int) {
                               if (write(fd, frameBytes.data(), frameBytes.size()) < 0) state.SkipWithError("write");
                           }));
        close(fd);
        if (tool.available()) {
            const double t = tool.secondsPerFrame(kRound / kFrames);
            if (t > 0) best[3] = std::min(best[3], t);
        }
    }
    state.counters["raw_us"] = best[4] * 1e6;
    state.counters["bare_us"] = best[0] * 1e6;
    state.counters["convert_us"] = best[1] * 1e6;
    state.counters["record_us"] = best[2] * 1e6;
    state.counters["write_us"] = best[5] * 1e6;
    state.counters["convert_vs_raw"] = best[1] / best[4];
    state.counters["convert_vs_bare"] = best[1] / best[0];
    state.counters["record_vs_bare"] = best[2] / best[0];
    if (best[3] < 1e9) {
        state.counters["jpeg2yuv_us"] = best[3] * 1e6;
        state.counters["record_vs_jpeg2yuv"] = best[2] / best[3];
        state.counters["convert_vs_jpeg2yuv"] = best[1] / best[3];
    } else {
        state.SetLabel("jpeg2yuv not installed (Debian package mjpegtools): no comparison with it");
    }
}
BENCHMARK(BM_RecordingRatios)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
