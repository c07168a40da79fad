// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Slow file work (flushing a file to disk, the rename that puts it in
// place, closing a recording) done on a worker thread while the caller
// waits for it, so that a program with windows can let them repaint
// meanwhile: it installs a waiter, which the waiting caller calls about
// every kFileWaitSliceMs. Without a waiter the work runs on the caller's
// thread. Either way the caller goes on only once the work is over, with
// its result and its errno.
//
// The work must not log, and nothing the waiter runs may touch what the
// work uses.

#include <functional>

namespace platform::files {

using FileWorkWaiter = void (*)();
void SetFileWorkWaiter(FileWorkWaiter waiter);
inline constexpr int kFileWaitSliceMs = 20;

bool RunFileWork(const std::function<bool()>& work);

}  // namespace platform::files
