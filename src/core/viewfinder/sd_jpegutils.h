// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Raw-data JPEG conversion for the video recorder: one viewfinder frame
// straight into 4:2:0 Y, Cb, Cr planes, without libjpeg's colour conversion
// or upsampling.
//
// The routines share static row buffers and are not reentrant: one call at a
// time, on one thread. They do not block beyond the decode itself.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory_resource>

#include <jpeglib.h>

// Interlace types of the conversion.
inline constexpr int kInterlaceNone = 0;
inline constexpr int kInterlaceTopFirst = 1;
inline constexpr int kInterlaceBottomFirst = 2;

inline constexpr int kChroma420 = 420;

// Widest frame the static row buffers take.
inline constexpr int kMaxConvertWidth = 4096;

// Converts the JPEG in data[0..size) into planes for a picture of width x
// height: Y of width * height bytes, Cb and Cr of width * height / 4 bytes
// each, chroma row j at (j * width) / 2 with width / 2 samples. The picture
// is the frame itself (height equal to the frame's) or two fields of it, one
// image each, woven together (height twice the frame's; interlace 1 or 2
// says which field comes first). A width below the frame's selects a centred
// crop, two-thirds of it a 3:2 reduction, half of it or less a 2:1 reduction
// of a centred crop; widths above the frame's or between half and two-thirds
// of it are refused. chroma is ignored (callers pass kChroma420).
//
// Supports 3-component frames whose luma is sampled 1x1, 2x1, 1x2 or 2x2
// against 1x1 chroma, up to kMaxConvertWidth wide. Frames without Huffman
// tables get the standard ones. Returns 0, or -1 on a corrupt or
// unsupported frame or a geometry the planes cannot take; nothing is then
// written past the planes, which may hold part of a picture. A libjpeg
// error is reported through libjpeg's own message output. For frames whose
// luma is sampled 1x horizontally, two sets of full-width chroma rows are
// taken from pool for the call and always given back.
int JpegToYuv420(const unsigned char* data, size_t size, int interlace, int chroma, int width, int height,
                 unsigned char* y, unsigned char* cb, unsigned char* cr,
                 std::pmr::memory_resource* pool = std::pmr::get_default_resource());

// The same for a greyscale JPEG; both chroma planes are filled with 127.
// -1 as well when the frame is not greyscale.
int JpegGrayToYuv420(const unsigned char* data, size_t size, int interlace, int chroma, int width, int height,
                     unsigned char* y, unsigned char* cb, unsigned char* cr);

// The same two conversions with the planes in studio range (as after
// ScaleToStudioRange), each row rescaled as it is written: the same bytes in
// one pass over the planes. On -1 the planes may hold part of a picture,
// rescaled or not.
int JpegToStudioYuv420(const unsigned char* data, size_t size, int interlace, int chroma, int width, int height,
                       unsigned char* y, unsigned char* cb, unsigned char* cr,
                       std::pmr::memory_resource* pool = std::pmr::get_default_resource());
int JpegGrayToStudioYuv420(const unsigned char* data, size_t size, int interlace, int chroma, int width, int height,
                           unsigned char* y, unsigned char* cb, unsigned char* cr);

// Rescales full-range planes of a width x height picture to studio range in
// place: luma v to 16 + floor(219 v / 255), chroma to 16 + floor(224 v / 255),
// computed as 16 + ((v * kStudioLumaFactor) >> 14) and
// 16 + ((v * kStudioChromaFactor) >> 15).
inline constexpr unsigned kStudioLumaFactor = 14071;
inline constexpr unsigned kStudioChromaFactor = 28785;
void ScaleToStudioRange(int width, int height, unsigned char* y, unsigned char* cb, unsigned char* cr);

// After the header has been read: when the decompressor holds none of the
// DC 0/1 and AC 0/1 Huffman tables (motion-JPEG style frames), installs the
// standard luminance and chrominance tables. A frame that brings any of them
// keeps its own. Raises a libjpeg error only when libjpeg cannot allocate.
void EnsureHuffmanTables(jpeg_decompress_struct* info);

// Points the decompressor at a frame in memory, without a copy. A frame that
// ends early reads as if it ended with end-of-image.
void AttachMemorySource(jpeg_decompress_struct* info, const unsigned char* data, size_t size);

// libjpeg's error manager with the way out of a fatal error: setjmp(jump)
// before the first libjpeg call; an error longjmps there, after writing
// libjpeg's message through its own output when report is set.
struct JpegErrorExit {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    bool report;
};
void AttachErrorExit(jpeg_decompress_struct* info, JpegErrorExit* err, bool report);
