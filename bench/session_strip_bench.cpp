// SPDX-License-Identifier: GPL-3.0-or-later
// The session strip over a day-long run: 43,200 pictures (one every two
// seconds for a day) added to the strip, with the heap they take (entries
// only keep a folder number and a file name) and the most the thumbnails
// kept can take (kThumbnailCap, each as read for the strip).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "gui/camera/last_picture.h"
#include "gui/camera/session_strip.h"

namespace {
constexpr int kDayOfPictures = 43200;

size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_SessionStripDay(benchmark::State& state) {
    QTemporaryDir dir;
    QImage picture(2048, 1536, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString sample = dir.filePath(QStringLiteral("sample.jpg"));
    picture.save(sample, "JPEG");
    const QImage thumb = ReadFittedPicture(sample, QSize(kThumbnailWidth, kThumbnailHeight)).image;
    for (auto _ : state) {
        const size_t before = HeapInUse();
        SessionPictures pictures(nullptr);
        for (int i = 0; i < kDayOfPictures; ++i)
            pictures.add(dir.filePath(QStringLiteral("shoot_%1_235959.jpg").arg(i + 1, 5, 10, QLatin1Char('0'))));
        const size_t entries = HeapInUse() - before;
        state.counters["entries_MiB"] = double(entries) / (1024.0 * 1024.0);
        state.counters["bytes_per_entry"] = double(entries) / kDayOfPictures;
        state.counters["thumbnails_max_MiB"] = double(thumb.sizeInBytes()) * kThumbnailCap / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(pictures.rowCount());
    }
}

// A picture deleted from a folder holding the day's 43,200: how long until
// it leaves the strip, and the longest the GUI thread is held meanwhile
// (the folder is listed on a worker). stat_all_ms is what a look at each
// picture on the GUI thread would hold it for.
void BM_SessionStripFolderCheck(benchmark::State& state) {
    QTemporaryDir dir;
    SessionPictures pictures(nullptr);
    QStringList paths;
    for (int i = 0; i < kDayOfPictures; ++i) {
        paths << dir.filePath(QStringLiteral("shoot_%1.jpg").arg(i + 1, 5, 10, QLatin1Char('0')));
        QFile(paths.back()).open(QIODevice::WriteOnly);
        pictures.add(paths.back());
    }
    int next = 0;
    for (auto _ : state) {
        QFile::remove(paths[next++]);
        const int before = pictures.rowCount();
        QElapsedTimer total;
        total.start();
        qint64 longest = 0;
        pictures.checkFolders();
        while (pictures.rowCount() == before && total.elapsed() < 10000) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longest = std::max(longest, turn.nsecsElapsed());
        }
        state.counters["gone_after_ms"] = double(total.nsecsElapsed()) / 1e6;
        state.counters["longest_turn_ms"] = double(longest) / 1e6;
    }
    QElapsedTimer all;
    all.start();
    int present = 0;
    for (const QString& path : paths) present += QFileInfo::exists(path);
    benchmark::DoNotOptimize(present);
    state.counters["stat_all_ms"] = double(all.nsecsElapsed()) / 1e6;
}
}  // namespace

BENCHMARK(BM_SessionStripDay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionStripFolderCheck)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QApplication::setAttribute(Qt::AA_Use96Dpi);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
