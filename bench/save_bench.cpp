// SPDX-License-Identifier: GPL-3.0-or-later
// What a save costs as its folder fills: a plain name and a numbered (%n)
// name saved into an empty folder and into one that already holds 50,000
// pictures, beside one listing of that folder. A day-long time-lapse into
// one folder is the case: a save must not grow with the folder.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files/file_write.h"
#include "platform/files/name_tokens.h"

namespace {

constexpr size_t kPictureBytes = 100 * 1000;

// tmpfs where there is one, so that the figures are the program's own and
// not the disk's.
std::string MakeFolder(int files) {
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string dir = (base / "snapdeck-save-bench.XXXXXX").string();
    if (!mkdtemp(dir.data())) return {};
    for (int i = 1; i <= files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/IMG_%05d.CR2", i);
        const int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    return dir;
}

void RemoveFolder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

const std::string& Picture() {
    static const std::string bytes(kPictureBytes, '\x5a');
    return bytes;
}

void BM_PlainSave(benchmark::State& state) {
    const std::string dir = MakeFolder(static_cast<int>(state.range(0)));
    if (dir.empty()) return state.SkipWithError("no folder");
    const std::string path = dir + "/picture.jpg";
    for (auto _ : state)
        if (!platform::files::WriteWholeFile(path, Picture())) state.SkipWithError("save failed");
    RemoveFolder(dir);
}
BENCHMARK(BM_PlainSave)->Arg(0)->Arg(50000)->Unit(benchmark::kMillisecond);

// As a download saves a numbered picture; every save adds one to the folder.
void BM_NumberedSave(benchmark::State& state) {
    const std::string dir = MakeFolder(static_cast<int>(state.range(0)));
    if (dir.empty()) return state.SkipWithError("no folder");
    const std::tm when = platform::files::LocalTimeNow();
    const std::string text = dir + "/shot_%n.jpg";
    for (auto _ : state) {
        platform::files::NamedFile name;
        platform::files::ReplacingFile file;
        if (!name.resolve(text, when) || !file.open(name) || !file.write(Picture().data(), Picture().size()) ||
            !file.commit())
            state.SkipWithError("save failed");
    }
    RemoveFolder(dir);
}
BENCHMARK(BM_NumberedSave)->Arg(0)->Arg(50000)->Unit(benchmark::kMillisecond);

// The yardstick: reading the folder's names once.
void BM_ListFolder(benchmark::State& state) {
    const std::string dir = MakeFolder(static_cast<int>(state.range(0)));
    if (dir.empty()) return state.SkipWithError("no folder");
    for (auto _ : state) {
        DIR* d = opendir(dir.c_str());
        if (!d) return state.SkipWithError("no listing");
        size_t n = 0;
        while (readdir(d)) ++n;
        closedir(d);
        benchmark::DoNotOptimize(n);
    }
    RemoveFolder(dir);
}
BENCHMARK(BM_ListFolder)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
