// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds bytes as a viewfinder frame to the display's decode and to the
// recorder's raw conversion into 4:2:0 planes, at the geometries a
// recording can ask for. The first byte picks geometry and interlace; the
// rest is the frame. Planes are allocated to their exact size so that the
// sanitizer sees any write past them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/viewfinder/sd_jpegutils.h"
#include "core/viewfinder/video_recorder.h"

namespace {

struct Planes {
    std::vector<unsigned char> y, cb, cr;
    Planes(int w, int h) : y(size_t(w) * h), cb(size_t(w) * h / 4), cr(size_t(w) * h / 4) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    const unsigned char* frame = data + 1;
    const size_t frameSize = size - 1;

    static std::vector<unsigned char> picture(kDecodeBufferSize);
    VideoRecorder rec;
    InitVideoRecorder(&rec);
    rec.frameData = frame;
    rec.frameSize = uint32_t(frameSize);
    rec.pictureBuffer = picture.data();
    rec.pictureBufferSize = uint32_t(picture.size());
    rec.interlaceMode = pick & 3;  // 3 is no mode at all
    rec.onePicture = (pick >> 2) & 1;
    rec.studioRange = (pick >> 3) & 1;

    if (DecodeFrame(&rec) && rec.width > 0 && rec.height > 0 && rec.width <= 4 * kViewfinderWidth &&
        rec.height <= 4 * kViewfinderHeight) {
        Planes planes(rec.width, rec.height);
        rec.planes[kPlaneY] = planes.y.data();
        rec.planes[kPlaneCb] = planes.cb.data();
        rec.planes[kPlaneCr] = planes.cr.data();
        rec.planeWidth = rec.width;
        rec.planeHeight = rec.height;
        ConvertFrame(&rec);
    }

    // The conversion straight from the frame, at a reduced, cropped or
    // field-woven size, without the decode's geometry to guide it.
    static const struct {
        int w, h;
    } kSizes[] = {{320, 240}, {160, 120}, {212, 240}, {320, 480}, {8, 8}, {16, 16}, {100, 60}, {640, 480}};
    const auto& s = kSizes[(pick >> 4) & 7];
    Planes planes(s.w, s.h);
    const int interlace = s.h == 480 ? 1 + (pick & 1) : kInterlaceNone;
    JpegToYuv420(frame, frameSize, interlace, kChroma420, s.w, s.h, planes.y.data(), planes.cb.data(),
                 planes.cr.data());
    JpegGrayToYuv420(frame, frameSize, interlace, kChroma420, s.w, s.h, planes.y.data(), planes.cb.data(),
                     planes.cr.data());
    return 0;
}
