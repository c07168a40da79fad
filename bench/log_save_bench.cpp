// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a full log (100,000 entries of all four levels) against writing
// and syncing the same bytes with plain system calls, in one run,
// interleaved: save_vs_raw (target <= 2); replace_ms is the platform's
// replacing write of the finished text alone (a new file renamed over the
// old one, both synced). Once in the temporary directory (a disk, usually)
// and once in /dev/shm (memory).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/log/log.h"
#include "gui/log/log_file.h"
#include "platform/files/file_write.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Messages of the lengths and kinds the program logs.
void Fill(LogList* list) {
    static const char* const kTexts[] = {
        "[bng] mTakeShoot()",
        "evdata: L=0x10, T=0x4, C=0xC009, trans_id=0x2A",
        "Capture completed",
        "Downloading 20000000 bytes into /home/user/Pictures/session/IMG_0001.jpg\n",
        "PsdRead() Timeout (ioerr 7)\n",
        "Getting Storage 0x10001 description",
    };
    LogEntry e;
    for (size_t i = 0; i < kLogListLimit; ++i) {
        BuildLogEntry(&e, int(i % 4), "21-12-26", "06:30:15", kTexts[i % 6]);
        list->append(e);
    }
}

bool RawWrite(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool ok = done == bytes.size() && fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

void BM_LogSaveRatios(benchmark::State& state) {
    std::error_code ec;
    const fs::path base = state.range(0) == 1 ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "log_save_bench.XXXXXX").string();
    if (!fs::is_directory(base, ec) || !mkdtemp(pattern.data())) {
        state.SkipWithError("no directory to write into");
        return;
    }
    state.SetLabel(base.string());
    const std::string saved = pattern + "/saved.log", raw = pattern + "/raw.log", replaced = pattern + "/replaced.log";
    LogList list;
    Fill(&list);
    const std::string bytes = FormatLogFile(list);
    double best[3] = {1e9, 1e9, 1e9};  // save, raw, replace
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        platform::files::ReplacingFile file;
        if (!file.open(saved) || !WriteLogFile(list, &file) || !file.commit()) state.SkipWithError("save failed");
        const Clock::time_point t1 = Clock::now();
        if (!RawWrite(raw, bytes)) state.SkipWithError("raw write failed");
        const Clock::time_point t2 = Clock::now();
        if (!platform::files::WriteWholeFile(replaced, bytes)) state.SkipWithError("replacing write failed");
        const Clock::time_point t3 = Clock::now();
        best[0] = std::min(best[0], std::chrono::duration<double>(t1 - t0).count());
        best[1] = std::min(best[1], std::chrono::duration<double>(t2 - t1).count());
        best[2] = std::min(best[2], std::chrono::duration<double>(t3 - t2).count());
    }
    state.counters["bytes"] = double(bytes.size());
    state.counters["save_ms"] = best[0] * 1e3;
    state.counters["raw_ms"] = best[1] * 1e3;
    state.counters["replace_ms"] = best[2] * 1e3;
    state.counters["save_vs_raw"] = best[0] / best[1];
    fs::remove_all(pattern, ec);
}
BENCHMARK(BM_LogSaveRatios)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
