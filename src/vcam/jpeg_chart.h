// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pictures the virtual camera hands out: capture test charts and
// viewfinder frames, encoded with libjpeg (baseline, standard Huffman tables).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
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
// What the camera writes into a picture's EXIF block.
struct PictureStamp {
    std::string make = "Canon Inc.";
    std::string model = "Canon Virtual Camera";
    std::time_t time = 0;      // capture time, UTC
    uint16_t orientation = 1;  // EXIF Orientation: 1 upright, 6 and 8 a quarter turn, 3 upside down
};

// A camera-like capture picture: an EXIF block, then a detailed chart of
// width x height with the shot number drawn in its top band. The chart is
// encoded once per size and kept; each shot encodes only its top band and
// splices it in at a restart marker, so a shot costs a fraction of a full
// encode. Empty only when libjpeg fails. Thread-safe.
std::vector<uint8_t> MakeCapturePicture(uint32_t shot, int width, int height, const PictureStamp& stamp);
// The capture picture brought to exactly size bytes (comment segments after
// the EXIF block); a size below the picture's own gives the small chart of
// MakeTestChartOfSize.
std::vector<uint8_t> MakeCapturePictureOfSize(uint32_t shot, int width, int height, const PictureStamp& stamp,
                                              size_t size);
// A small thumbnail JPEG of the chart.
std::vector<uint8_t> MakeThumbnail(uint32_t shot, int width, int height);
// One viewfinder frame: a moving pattern with the frame number drawn in it,
// in the options' format and with the options' damage.
std::vector<uint8_t> MakeViewfinderFrame(uint32_t frame, const CameraOptions& options);

}  // namespace vcam
