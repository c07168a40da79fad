// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the last picture taken for the Picture page: a camera-like JPEG of
// several megabytes, read to fit the page's picture area (the default
// 320 x 223 room, and a large window's 1280 x 900) and, for comparison,
// read whole. Reading a file costs most of the entropy decoding, which no
// scaling saves, so the page reads the picture while its blocks arrive:
// BM_LastPictureAfterDownload hands the blocks over at a USB 2.0 pace
// (30 MB/s) and times from the download's end to the picture being there,
// which must be within a frame or two (16 to 33 ms).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <thread>
#include <QFile>
#include <QTemporaryDir>

#include "gui/camera/last_picture.h"
#include "vcam/jpeg_chart.h"

namespace {

QString PictureFile(QTemporaryDir& dir, int width) {
    const std::vector<uint8_t> jpeg = vcam::MakeCapturePicture(7, width, width * 3 / 4, vcam::PictureStamp{});
    const QString path = dir.filePath(QStringLiteral("picture.jpg"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size()));
    return path;
}

void ReadPicture(benchmark::State& state, QSize bound) {
    QTemporaryDir dir;
    const QString path = PictureFile(dir, int(state.range(0)));
    if (path.isEmpty()) state.SkipWithError("no picture file");
    for (auto _ : state) {
        const FittedPicture picture = ReadFittedPicture(path, bound);
        if (picture.image.isNull()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(picture.image.constBits());
    }
    state.counters["file_bytes"] = double(QFile(path).size());
}

void BM_LastPictureFitRoom(benchmark::State& state) { ReadPicture(state, QSize(320, 223)); }
void BM_LastPictureFitLarge(benchmark::State& state) { ReadPicture(state, QSize(1280, 900)); }
void BM_LastPictureWhole(benchmark::State& state) { ReadPicture(state, QSize()); }

void BM_LastPictureAfterDownload(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::vector<uint8_t> jpeg =
        vcam::MakeCapturePicture(7, int(state.range(0)), int(state.range(0)) * 3 / 4, vcam::PictureStamp{});
    constexpr size_t kBlock = 10000;
    const auto perBlock = std::chrono::duration<double>(double(kBlock) / 30e6);
    LastPicture last(nullptr);
    last.setBound(QSize(320, 223));
    for (auto _ : state) {
        state.PauseTiming();
        last.downloadStarted(QStringLiteral("/nonexistent/picture.jpg"), jpeg.size());
        const Clock::time_point start = Clock::now();
        for (size_t at = 0, i = 1; at < jpeg.size(); at += kBlock, ++i) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(perBlock * double(i)));
            last.downloadReceived(jpeg.data() + at, std::min(kBlock, jpeg.size() - at));
        }
        state.ResumeTiming();
        QEventLoop loop;
        QObject::connect(&last, &LastPicture::changed, &loop, [&] {
            if (last.decoded()) loop.quit();
        });
        last.downloadEnded(true);
        if (!last.decoded()) loop.exec();
        if (last.image().isNull()) state.SkipWithError("no picture");
    }
    state.counters["file_bytes"] = double(jpeg.size());
}

}  // namespace

// Each run spends the whole paced download outside the timing.
BENCHMARK(BM_LastPictureAfterDownload)
    ->Arg(2048)
    ->Arg(4000)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LastPictureFitRoom)->Arg(2048)->Arg(4000)->Arg(6000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastPictureFitLarge)->Arg(4000)->Arg(6000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastPictureWhole)->Arg(4000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The image readers are plugins, found through the application.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
