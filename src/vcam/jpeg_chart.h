#pragma once
// The pictures the virtual camera hands out: capture test charts and
// viewfinder frames, encoded with libjpeg (baseline, standard Huffman tables).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vcam/virtual_camera.h"

namespace vcam {

inline constexpr int kViewfinderWidth = 320;
inline constexpr int kViewfinderHeight = 240;

// A capture picture: a colour chart whose bars and shot number change with
// the shot. Empty only when libjpeg fails.
std::vector<uint8_t> MakeTestChart(uint32_t shot, int width, int height);
// The chart brought to exactly size bytes: padded with comment segments
// after SOI, or made from a tiny chart, or (below that) cut.
std::vector<uint8_t> MakeTestChartOfSize(uint32_t shot, int width, int height, size_t size);
// One viewfinder frame: a moving pattern with the frame number drawn in it,
// in the options' format and with the options' damage.
std::vector<uint8_t> MakeViewfinderFrame(uint32_t frame, const CameraOptions& options);

}  // namespace vcam
