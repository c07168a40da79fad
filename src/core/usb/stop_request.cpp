#include "core/usb/stop_request.h"

#include <atomic>

namespace {
// Set from a signal handler, which can reach nothing but a global.
std::atomic<bool> gStop{false};
}

void RequestCameraStop() { gStop.store(true, std::memory_order_relaxed); }
void ClearCameraStop() { gStop.store(false, std::memory_order_relaxed); }
bool CameraStopRequested() { return gStop.load(std::memory_order_relaxed); }
