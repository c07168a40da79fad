// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/usb/stop_request.h"

#include <atomic>

namespace {
// Set from a signal handler, which can reach nothing but a global; lock-free.
std::atomic<bool> gStop{false};
// While set, ClearCameraStop() leaves gStop alone.
std::atomic<bool> gHeld{false};
// Never reset, not even by ReleaseCameraStop(), and wraps on overflow: compare two readings for
// difference, not for order.
std::atomic<unsigned> gCount{0};
}  // namespace

void RequestCameraStop() {
    gCount.fetch_add(1, std::memory_order_relaxed);
    gStop.store(true, std::memory_order_relaxed);
}
void ClearCameraStop() {
    if (!gHeld.load(std::memory_order_relaxed)) gStop.store(false, std::memory_order_relaxed);
}
bool CameraStopRequested() { return gStop.load(std::memory_order_relaxed); }
unsigned CameraStopCount() { return gCount.load(std::memory_order_relaxed); }
void ReleaseCameraStop() {
    gHeld.store(false, std::memory_order_relaxed);
    gStop.store(false, std::memory_order_relaxed);
}
// Goes through RequestCameraStop() so that the hold also raises the count, which a wait already
// running can notice.
void HoldCameraStop() {
    gHeld.store(true, std::memory_order_relaxed);
    RequestCameraStop();
}
