// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/viewfinder/frame_rate_meter.h"

#include <cstdio>

namespace {
// Below this since the start, a count over the time gone is all noise: the
// gaps between the frames seen tell more.
constexpr FrameRateMeter::Clock::duration kShortestWindow = std::chrono::milliseconds(500);

double Seconds(FrameRateMeter::Clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

void FrameRateMeter::restart(Clock::time_point now) {
    m_start = now;
    m_frames.clear();
}

// Stops at the first frame still inside the window, which relies on frames being added in time
// order.
void FrameRateMeter::forget(Clock::time_point now) {
    while (!m_frames.empty() && now - m_frames.front() >= kWindow) m_frames.pop_front();
}

void FrameRateMeter::frame(Clock::time_point now) {
    m_frames.push_back(now);
    forget(now);
}

double FrameRateMeter::rate(Clock::time_point now) const {
    const Clock::duration gone = now - m_start;
    std::size_t count = 0;
    // Being const, this cannot drop old frames, so it skips them; the rate thus falls even when
    // frame() is no longer called.
    for (const Clock::time_point t : m_frames)
        if (now - t < kWindow) ++count;
    // 15 frames 1 s after the start give 15 / 1 = 15 fps; from 2 s on the divisor stays at 2.
    if (gone >= kShortestWindow) return double(count) / Seconds(gone < kWindow ? gone : kWindow);
    if (m_frames.size() < 2) return 0.0;
    const double span = Seconds(m_frames.back() - m_frames.front());
    // Counts gaps, not frames: three frames at 0, 100 and 200 ms give 2 / 0.2 = 10 fps. Equal
    // times would divide by zero.
    return span > 0 ? double(m_frames.size() - 1) / span : 0.0;
}

bool FrameRateMeter::stale(Clock::time_point now) const {
    // Before the first frame the start stands in, so a restart gets a full kStaleAfter.
    const Clock::time_point last = m_frames.empty() ? m_start : m_frames.back();
    return now - last >= kStaleAfter;
}

std::string FrameRateMeter::label(ViewfinderState state, Clock::time_point now) const {
    switch (state) {
    case ViewfinderState::Paused: return "paused";
    case ViewfinderState::Stopped: return "stopped";
    case ViewfinderState::CameraGone: return "camera gone";
    case ViewfinderState::Live: break;
    }
    // Checked before the rate, which would still show a figure from frames up to 2 s old.
    if (stale(now)) return "stale";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f fps", rate(now));
    return text;
}
