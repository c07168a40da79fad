// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test frames beyond the virtual camera's: other samplings and sizes, and a
// plain libjpeg decode to compare the converted planes with.

#include <cstdint>
#include <vector>

namespace vftest {

using Bytes = std::vector<uint8_t>;

// A w x h JPEG of a smooth colour pattern (or a grey one when grey), with
// the luma sampling factors given against 1x1 chroma; with noisy, strong
// noise over the pattern, so that samples cover the whole range up to its
// ends.
Bytes EncodeFrame(int w, int h, int lumaH, int lumaV, bool grey = false, int quality = 80, bool noisy = false);

// Full-resolution component samples as libjpeg's ordinary path gives them
// with the fast DCT and no fancy upsampling: each chroma sample repeated
// over the luma samples it covers.
struct Components {
    int width = 0;
    int height = 0;
    int count = 0;  // 1 or 3
    Bytes c[3];     // width * height each
};
Components DecodeComponents(const Bytes& jpeg);

// What the conversion must produce for a single-field picture of width x
// height from a frame decoded to ref, with the frame's luma sampling.
struct Planes {
    Bytes y, cb, cr;
};
Planes ExpectedPlanes(const Components& ref, int lumaH, int lumaV, int width, int height);

// Planes of the sizes the conversion writes, filled with a marker byte.
Planes MarkedPlanes(int width, int height, uint8_t marker = 0xA5);

}  // namespace vftest
