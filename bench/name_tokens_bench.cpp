// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of a numbered name's claim in a directory that already holds a
// long session's pictures: one directory scan and one O_EXCL create.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files/name_tokens.h"

namespace {

void BM_ClaimNextNumber(benchmark::State& state) {
    const int existing = static_cast<int>(state.range(0));
    std::string dir = (std::filesystem::temp_directory_path() / "snapdeck-names-bench.XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        state.SkipWithError("no temporary directory");
        return;
    }
    for (int i = 1; i <= existing; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/shot_%04d.jpg", i);
        const int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    const std::tm when = platform::files::LocalTimeNow();
    const std::string text = dir + "/shot_%n.jpg";
    for (auto _ : state) {
        platform::files::NamedFile file;  // not kept: the claim is undone
        if (!file.resolve(text, when)) state.SkipWithError("claim failed");
        benchmark::DoNotOptimize(file.text().data());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ClaimNextNumber)->Arg(0)->Arg(1000)->Arg(10000)->Arg(43200)->Unit(benchmark::kMicrosecond);

}  // namespace
