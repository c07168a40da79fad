// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Viewfinder frames encoded ahead by a worker thread into a small ring, so
// serving one costs a copy, not an encode.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "vcam/virtual_camera.h"

namespace vcam::detail {

inline constexpr size_t kFrameRingSize = 4;

class FrameRing {
public:
    ~FrameRing() { stop(); }
    // Starts (or restarts) the worker for frames of these options.
    void start(const CameraOptions& options);
    // Stops the worker and drops the frames made ahead.
    void stop();
    // The next frame; waits for at most one encode. Empty when stopped.
    std::vector<uint8_t> take();

private:
    void run(CameraOptions options);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::vector<uint8_t>> m_ready;
    uint32_t m_next = 0;  // frame numbers run on across on/off
    bool m_stop = true;
    std::thread m_worker;
};

}  // namespace vcam::detail
