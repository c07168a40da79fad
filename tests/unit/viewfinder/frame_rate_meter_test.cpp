// SPDX-License-Identifier: GPL-3.0-or-later
// The viewfinder's rate label: frames really fetched, not the gap between
// the last two, and a word when none come.

#include "core/viewfinder/frame_rate_meter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using Clock = FrameRateMeter::Clock;
using std::chrono::milliseconds;

Clock::time_point At(int ms) { return Clock::time_point(milliseconds(1000000 + ms)); }

struct RateRow {
    const char* name;
    std::vector<int> frames;  // ms after the start
    int now;
    const char* label;
};

std::vector<int> Every(int from, int to, int step) {
    std::vector<int> out;
    for (int t = from; t <= to; t += step) out.push_back(t);
    return out;
}
}  // namespace

TEST(FrameRateMeter, CountsTheFramesFetchedLately) {
    const RateRow rows[] = {
        {"steady 10 fps", Every(0, 3000, 100), 3000, "10.00 fps"},
        // A script holds the camera: two quick frames a second, once shown as 15 fps.
        {"bursts between pictures", {0, 66, 1000, 1066, 2000, 2066, 3000, 3066}, 3500, "2.00 fps"},
        {"first frame", {10}, 20, "0.00 fps"},
        {"two early frames", {10, 110}, 120, "10.00 fps"},
        {"half a window", Every(0, 900, 100), 1000, "10.00 fps"},
        {"nothing for a second", Every(0, 3000, 100), 4000, "stale"},
        {"nothing since the start", {}, 1000, "stale"},
    };
    for (const RateRow& row : rows) {
        FrameRateMeter meter;
        meter.restart(At(0));
        for (int t : row.frames) meter.frame(At(t));
        EXPECT_EQ(meter.label(ViewfinderState::Live, At(row.now)), row.label) << row.name;
    }
}

TEST(FrameRateMeter, NamesWhyNoFramesComeAndForgetsAtARestart) {
    FrameRateMeter meter;
    meter.restart(At(0));
    for (int t : Every(0, 2000, 50)) meter.frame(At(t));
    EXPECT_EQ(meter.label(ViewfinderState::Paused, At(2000)), "paused");
    EXPECT_EQ(meter.label(ViewfinderState::Stopped, At(2000)), "stopped");
    EXPECT_EQ(meter.label(ViewfinderState::CameraGone, At(2000)), "camera gone");
    meter.restart(At(5000));
    EXPECT_EQ(meter.label(ViewfinderState::Live, At(5100)), "0.00 fps");
}
