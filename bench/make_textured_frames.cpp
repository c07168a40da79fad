// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the textured viewfinder frames the recording benchmark reads:
// 16 frames of 320 x 240, 4:2:2 like the camera's, of fine texture, edges
// and sensor-like noise that moves from frame to frame, so that the decoder
// meets the coefficients of a real scene rather than a smooth test pattern.
//   make_textured_frames <directory>   writes textured-00.jpg ... -15.jpg
// The output is fixed by the code below (and libjpeg's encoder): the frames
// are kept in bench/frames, so the figures do not move with a new encoder.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kFrames = 16;
constexpr int kQuality = 85;

// A small generator of its own, so the frames do not depend on a library's.
struct Noise {
    uint32_t state;
    int next(int span) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % uint32_t(2 * span + 1)) - span;
    }
};

unsigned char Clamp(double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

std::vector<unsigned char> Picture(int frame) {
    std::vector<unsigned char> rgb(size_t(kW) * kH * 3);
    Noise noise{uint32_t(0x5eed + frame * 7919)};
    const double t = frame * 0.35;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Foliage-like texture of several scales, a few hard edges, and
            // noise on every channel.
            const double fine = 38 * std::sin(x * 0.91 + t) * std::cos(y * 0.77 - t);
            const double mid = 45 * std::sin((x + 2 * y) * 0.13 + t) + 30 * std::cos((x - y) * 0.29);
            const double edge = ((x / 40 + y / 30 + frame) % 3 == 0) ? 50 : -20;
            const double base = 120 + fine + mid + edge;
            unsigned char* p = &rgb[(size_t(y) * kW + x) * 3];
            p[0] = Clamp(base + 25 * std::sin(y * 0.05 + t) + noise.next(28));
            p[1] = Clamp(base * 0.9 + 20 + noise.next(28));
            p[2] = Clamp(base * 0.7 + 40 * std::cos(x * 0.04) + noise.next(28));
        }
    return rgb;
}

bool Write(const std::string& path, const std::vector<unsigned char>& rgb) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = kW;
    info.image_height = kH;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kQuality, TRUE);
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(&rgb[size_t(info.next_scanline) * kW * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_textured_frames <directory>\n");
        return 2;
    }
    for (int i = 0; i < kFrames; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/textured-%02d.jpg", i);
        if (!Write(argv[1] + std::string(name), Picture(i))) {
            fprintf(stderr, "make_textured_frames: cannot write %s%s\n", argv[1], name);
            return 1;
        }
    }
    return 0;
}
