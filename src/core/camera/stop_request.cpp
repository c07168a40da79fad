/*
 * Holds one process-wide stop flag with relaxed atomic access, so it orders no other memory
 * between threads.
 */
#include "core/camera/stop_request.h"

#include <atomic>

namespace {
std::atomic<bool> gStop{false};
}

void RequestCameraStop() { gStop.store(true, std::memory_order_relaxed); }
void ClearCameraStop() { gStop.store(false, std::memory_order_relaxed); }
bool CameraStopRequested() { return gStop.load(std::memory_order_relaxed); }
