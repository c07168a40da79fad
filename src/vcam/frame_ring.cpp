// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/frame_ring.h"

#include "vcam/jpeg_chart.h"

namespace vcam::detail {

// A worker thread encodes frames ahead into m_ready and take() hands them out in order, both
// waiting on one condition variable. An earlier worker must be stopped first, since assigning over
// a joinable thread terminates the process.
void FrameRing::start(const CameraOptions& options) {
    stop();
    m_stop = false;
    m_worker = std::thread([this, options] { run(options); });
}

void FrameRing::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    // Joined without the mutex, which the worker still needs to finish; clearing afterwards also
    // drops a frame it pushed after m_stop was set.
    if (m_worker.joinable()) m_worker.join();
    m_ready.clear();
}

std::vector<uint8_t> FrameRing::take() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_ready.empty() || m_stop; });
    if (m_ready.empty()) return {};
    std::vector<uint8_t> frame = std::move(m_ready.front());
    m_ready.pop_front();
    m_cv.notify_all();
    return frame;
}

void FrameRing::run(CameraOptions options) {
    for (;;) {
        uint32_t n;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_ready.size() < kFrameRingSize || m_stop; });
            if (m_stop) return;
            n = m_next++;
        }
        std::vector<uint8_t> frame = MakeViewfinderFrame(n, options);
        std::lock_guard lock(m_mutex);
        m_ready.push_back(std::move(frame));
        m_cv.notify_all();
    }
}

}  // namespace vcam::detail
