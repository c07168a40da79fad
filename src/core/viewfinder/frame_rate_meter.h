// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The viewfinder's rate label: the frames actually fetched over the last
// two seconds, not the gap between the last two (which reads 15 fps for
// frames that come in bursts between a script's pictures), and a word
// instead of a figure when no frames come.

#include <chrono>
#include <deque>
#include <string>

enum class ViewfinderState {
    Live,
    Paused,      // switched off, or held for a capture or a property write
    Stopped,     // the camera refused or did not answer; VF off and on retries
    CameraGone,  // off the bus
};

class FrameRateMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kWindow = std::chrono::seconds(2);
    // No frame for this long while live: the picture is stale.
    static constexpr Clock::duration kStaleAfter = std::chrono::seconds(1);

    // Fetching begins (again): what came before counts no more.
    void restart(Clock::time_point now);
    void frame(Clock::time_point now);
    // Frames a second over the window, or since the start while it is
    // shorter; 0 before two frames have come.
    double rate(Clock::time_point now) const;
    bool stale(Clock::time_point now) const;
    // "14.92 fps", or "stale", "paused", "stopped", "camera gone".
    std::string label(ViewfinderState state, Clock::time_point now) const;

private:
    void forget(Clock::time_point now);

    Clock::time_point m_start{};
    std::deque<Clock::time_point> m_frames;  // within the window, oldest first
};
