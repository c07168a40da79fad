// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files/file_work.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::files {
namespace {
// Runs a piece of work either directly or on a worker thread, while the caller alternates between
// a timed wait and the installed waiter. The outcome travels back through locals under one mutex,
// and the join comes before they go out of scope.
std::atomic<FileWorkWaiter> g_waiter{nullptr};
thread_local bool t_waiting = false;  // a waiter's turn must not start another worker
}  // namespace

void SetFileWorkWaiter(FileWorkWaiter waiter) { g_waiter.store(waiter); }

bool RunFileWork(const std::function<bool()>& work) {
    const FileWorkWaiter waiter = g_waiter.load();
    if (!waiter || t_waiting) return work();
    std::mutex mutex;
    std::condition_variable doneCv;
    bool done = false, result = false;
    int error = 0;
    std::thread worker([&] {
        const bool ok = work();
        // errno is separate for each thread, so the worker's value is saved at once and set again
        // for the caller after the join.
        const int saved = errno;
        std::lock_guard lock(mutex);
        result = ok;
        error = saved;
        done = true;
        doneCv.notify_one();
    });
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (doneCv.wait_for(lock, std::chrono::milliseconds(kFileWaitSliceMs), [&] { return done; })) break;
        }
        t_waiting = true;
        waiter();
        t_waiting = false;
    }
    worker.join();
    errno = error;
    return result;
}

}  // namespace platform::files
