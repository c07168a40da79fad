// Reading the last picture taken for the Picture page: a camera-like JPEG of
// several megabytes, from a file, read to fit the page's picture area (the
// default 320 x 223 room, and a large window's 1280 x 900) and, for
// comparison, read whole. The fitted read must end within a frame or two
// (16 to 33 ms) of the download's end.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "camera/last_picture.h"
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

}  // namespace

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
