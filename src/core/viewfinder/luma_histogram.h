#pragma once
// The luminance histogram the viewfinder draws over its picture.

#include <array>
#include <cstdint>

inline constexpr int kLumaLevels = 256;
using LumaHistogram = std::array<uint32_t, kLumaLevels>;

// The luma of one RGB pixel (BT.601 weights, rounded), 0..255.
constexpr uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) { return uint8_t((77 * r + 150 * g + 29 * b + 128) >> 8); }

// Counts the luma of every pixel of an RGB picture (3 bytes per pixel,
// rows rowBytes apart) into *histogram, replacing what it held. Does not
// block; width or height of 0 gives an empty histogram.
void CountLuma(const uint8_t* rgb, int width, int height, int rowBytes, LumaHistogram* histogram);
