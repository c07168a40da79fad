// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Exposure bracketing: a few pictures at the camera's own exposure-
// compensation values around the current one, the current value set back
// afterwards.

#include <cstdint>
#include <string>
#include <vector>

struct CameraSession;

inline constexpr uint16_t kPropExposureCompensation = 0xD01F;
inline constexpr int kMaxBracketStep = 6;

// True for the counts a bracket takes: 3, 5 or 7.
bool BracketCountValid(int count);

struct BracketResult {
    bool refused = false;            // nothing was taken (logged why)
    int saved = 0;                   // pictures written
    std::vector<std::string> files;  // the names they were saved under, in order
    bool restored = true;            // the original value is back
    std::string why;                 // for a refusal, or a camera lost midway: the reason logged, in plain words
};

// With the camera in shooting mode: reads the exposure compensation's
// description, then takes `count` pictures (BracketCountValid) at the values
// `step` places apart in the camera's list, centred on the current one and
// in the order the camera lists them, each through RexxCapture into
// `picture` (a %n name gives each its own number; the name is checked
// first). The original value is written back afterwards, also when a
// picture or a write failed. Refused before anything is taken (logged) for
// a bad count or step, a bad name or one without %n, a camera whose property is not a
// settable list, or a bracket that runs past the ends of the list. Blocks
// for the whole series.
BracketResult RunBracket(CameraSession* session, const char* picture, int count, int step);
