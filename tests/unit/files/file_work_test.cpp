// SPDX-License-Identifier: GPL-3.0-or-later
// Slow file work on a worker thread while the caller waits with its waiter:
// where the work runs, the waiter's calls, the result and errno brought
// back, and a replacing file's commit through it.

#include "platform/files/file_work.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/files/file_write.h"

namespace {

namespace fs = std::filesystem;
using platform::files::RunFileWork;
using platform::files::SetFileWorkWaiter;

std::atomic<int> g_waits{0};
std::function<void()> g_onWait;

void CountingWaiter() {
    ++g_waits;
    if (g_onWait) g_onWait();
}

class FileWork : public ::testing::Test {
protected:
    void SetUp() override { g_waits = 0; }
    void TearDown() override {
        SetFileWorkWaiter(nullptr);
        g_onWait = nullptr;
    }
};

TEST_F(FileWork, WithoutAWaiterTheWorkRunsOnTheCallersThread) {
    const auto caller = std::this_thread::get_id();
    EXPECT_TRUE(RunFileWork([&] { return std::this_thread::get_id() == caller; }));
}

TEST_F(FileWork, WithAWaiterItRunsOnAWorkerWhileTheCallerWaitsAndBringsBackItsErrno) {
    SetFileWorkWaiter(CountingWaiter);
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> running{false}, waitedWhileRunning{false};
    g_onWait = [&] {
        if (running) waitedWhileRunning = true;
        // A waiter that saves a file itself does so at once.
        EXPECT_TRUE(RunFileWork([&] { return std::this_thread::get_id() == caller; }));
    };
    bool elsewhere = false;
    errno = 0;
    EXPECT_FALSE(RunFileWork([&] {
        running = true;
        elsewhere = std::this_thread::get_id() != caller;
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        running = false;
        errno = ENOSPC;
        return false;
    }));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(elsewhere);
    EXPECT_TRUE(waitedWhileRunning);
}

// A commit into a pipe whose reader is slow: the waiter is called while it
// waits, and the commit ends as it would on the caller's thread.
TEST_F(FileWork, ACommitWaitsThroughTheWaiter) {
    const fs::path dir = fs::temp_directory_path() / ("file_work_test." + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string fifo = (dir / "p.jpg").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string picture(1 << 20, 'p');  // more than a pipe holds
    std::atomic<size_t> got{0};
    std::thread slow([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        char buf[65536];
        while (got < picture.size()) {
            const ssize_t n = read(reader, buf, sizeof buf);
            if (n > 0) got += size_t(n);
            if (n == 0) break;  // the writer has gone
        }
    });
    SetFileWorkWaiter(CountingWaiter);
    platform::files::ReplacingFile f;
    ASSERT_TRUE(f.open(fifo));
    ASSERT_TRUE(f.write(picture.data(), picture.size()));
    EXPECT_TRUE(f.commit());
    slow.join();
    close(reader);
    EXPECT_EQ(got, picture.size());
    EXPECT_GT(g_waits, 0);
    fs::remove_all(dir);
}

}  // namespace
