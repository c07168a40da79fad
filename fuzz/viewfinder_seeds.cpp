// SPDX-License-Identifier: GPL-3.0-or-later
// Writes seed frames for fuzz_viewfinder into the directory given: the
// virtual camera's viewfinder frames in each of its formats, each behind a
// geometry byte.

#include <cstdio>
#include <string>

#include "vcam/jpeg_chart.h"
#include "vcam/virtual_camera.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const struct {
        const char* name;
        vcam::ViewfinderFormat format;
        unsigned char pick;
    } seeds[] = {
        {"yuv422", vcam::ViewfinderFormat::Yuv422, 0x00},
        {"yuv422_fields", vcam::ViewfinderFormat::Yuv422, 0x31},
        {"yuv420_half", vcam::ViewfinderFormat::Yuv420, 0x1a},
        {"grey_crop", vcam::ViewfinderFormat::Grey, 0x22},
    };
    for (const auto& s : seeds) {
        vcam::CameraOptions options;
        options.viewfinder_format = s.format;
        const std::vector<uint8_t> frame = vcam::MakeViewfinderFrame(7, options);
        const std::string path = std::string(argv[1]) + "/" + s.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 1;
        std::fputc(s.pick, f);
        std::fwrite(frame.data(), 1, frame.size(), f);
        std::fclose(f);
    }
    return 0;
}
