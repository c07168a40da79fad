// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The luminance histogram the viewfinder draws over its picture.

#include <array>
#include <cstdint>

inline constexpr int kLumaLevels = 256;
using LumaHistogram = std::array<uint32_t, kLumaLevels>;

// The display counts every third pixel of every third row: a ninth of the
// pixels gives the same shape, drawn in a few dozen columns, at well below
// a tenth of the frame's decode (a full count costs about a third of it).
inline constexpr int kDisplayLumaStep = 3;

// The luma of one RGB pixel (BT.601 weights, rounded), 0..255.
constexpr uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) { return uint8_t((77 * r + 150 * g + 29 * b + 128) >> 8); }

// Counts the luma of the pixels of an RGB picture (3 bytes per pixel, rows
// rowBytes apart) into *histogram, replacing what it held: every step-th
// pixel of every step-th row, starting with the first (step 1: all of
// them). Does not block; an empty picture or a step below 1 gives an empty
// histogram.
void CountLuma(const uint8_t* rgb, int width, int height, int rowBytes, int step, LumaHistogram* histogram);

// The red, green, blue and luma counts of the same pixels.
struct ColourHistogram {
    LumaHistogram red{};
    LumaHistogram green{};
    LumaHistogram blue{};
    LumaHistogram luma{};
};

// The colour histogram counts every sixth pixel of every sixth row: four
// tables a sample, kept well within a tenth of the frame's decode (still
// some two thousand pixels for a few dozen columns, and the clipping share
// below stays a dozen of them).
inline constexpr int kDisplayColourStep = 6;

// As CountLuma, counting the three channels as well, in the same pass.
void CountColours(const uint8_t* rgb, int width, int height, int rowBytes, int step, ColourHistogram* histogram);

// Clipping is marked when more than one counted pixel in this many sits at
// the end of the scale: highlights when a channel is at 255 (a colour burnt
// out is lost as surely as white), shadows when the luma is at 0.
inline constexpr uint32_t kClipShareDivisor = 200;

struct Clipping {
    bool highlights = false;
    bool shadows = false;
};
Clipping FindClipping(const ColourHistogram& histogram);
