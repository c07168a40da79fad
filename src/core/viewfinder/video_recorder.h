// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One viewfinder display's frame state: the current JPEG frame, the geometry
// of the last decode, the video planes and the recording settings.

#include <cstdint>
#include <memory_resource>
#include <string>

inline constexpr int kViewfinderWidth = 320;
inline constexpr int kViewfinderHeight = 240;
// The display's decode buffer: one 320 x 240 RGB picture.
inline constexpr uint32_t kDecodeBufferSize = kViewfinderWidth * kViewfinderHeight * 3;

inline constexpr const char* kDefaultVideoFile = "RAM:video.yuv";

// libjpeg's colour-space codes as stored in colorSpace.
inline constexpr int32_t kColorSpaceGrey = 1;
inline constexpr int32_t kColorSpaceRgb = 2;
inline constexpr int32_t kColorSpaceYCbCr = 3;

enum VideoPlane { kPlaneY = 0, kPlaneCb = 1, kPlaneCr = 2 };

struct VideoRecorder {
    // The current frame; owned by the fetcher, which sets it before
    // DecodeFrame and clears it after the frame.
    const unsigned char* frameData = nullptr;
    uint32_t frameSize = 0;

    // Y, Cb, Cr planes for planeWidth x planeHeight (Y w*h, Cb and Cr w*h/4
    // bytes); null while no recording is open. ConvertFrame writes them only
    // when the last decode has exactly that size.
    unsigned char* planes[3] = {};
    int32_t planeWidth = 0;
    int32_t planeHeight = 0;

    std::string fileName = kDefaultVideoFile;
    int32_t frameRateNum = 10;
    int32_t frameRateDen = 1;
    int32_t interlaceMode = 0;  // 0 progressive, 1 top field first, 2 bottom field first
    int32_t onePicture = 1;     // 1: every frame is one progressive picture

    // Where DecodeFrame writes the RGB rows, and how many bytes it may.
    unsigned char* pictureBuffer = nullptr;
    uint32_t pictureBufferSize = 0;

    // The last frame DecodeFrame wrote into the picture buffer.
    int32_t width = 0;
    int32_t height = 0;
    int32_t colorSpace = 0;  // the frame's JPEG colour space (kColorSpace*)
    int32_t components = 0;  // per output pixel: 3 RGB, 1 grey
    int32_t rowStride = 0;   // bytes per output row

    bool studioRange = true;  // planes are rescaled to studio range

    // Where per-frame working rows come from (the program pool).
    std::pmr::memory_resource* pool = std::pmr::get_default_resource();
};

// Resets every field to its default. Does not release planes.
void InitVideoRecorder(VideoRecorder* rec);

// Decodes the current frame into the picture buffer: rows top to bottom,
// rowStride bytes each, R, G, B per pixel (one grey byte for a grey frame).
// Returns true on success. False when libjpeg gives up (the buffer may hold
// part of the picture; the geometry fields then describe it) or when the
// decoded picture would not fit pictureBufferSize (nothing written, geometry
// unchanged). A frame that ends early is finished as if its end-of-image
// marker followed. Writes nothing to the console apart from libjpeg's own
// warning output.
bool DecodeFrame(VideoRecorder* rec);

// Fills the planes from the current frame, 4:2:0, rescaled to studio range
// when studioRange is set. Relies on the geometry that DecodeFrame stored for
// the same frame. Returns 0, or -1 when nothing usable was converted (no
// planes, size differs from the planes', unknown interlace mode, a failed
// conversion); the planes are then not rescaled and may hold part of the
// frame.
int ConvertFrame(VideoRecorder* rec);
