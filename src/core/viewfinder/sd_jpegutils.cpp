// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/viewfinder/sd_jpegutils.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kLumaRows = 16;   // one MCU row at vertical luma sampling 2
constexpr int kChromaRows = 8;  // one MCU row of 1x1 chroma
constexpr int kChromaWidth = kMaxConvertWidth / 2;
constexpr unsigned char kGreyChroma = 127;

// Working rows, shared by every call: a frame costs no allocation unless
// its chroma comes at full width.
unsigned char g_luma[kLumaRows][kMaxConvertWidth];
unsigned char g_rawCb[kChromaRows][kChromaWidth];
unsigned char g_rawCr[kChromaRows][kChromaWidth];
unsigned char g_resCb[kChromaRows][kChromaWidth];
unsigned char g_resCr[kChromaRows][kChromaWidth];

// Served when the frame runs out, so that a truncated frame simply ends.
const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

// ---- Memory source: the caller's buffer as one block, no copy ----

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info) {
    info->src->next_input_byte = kEndOfImage;
    info->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = info->src;
    const size_t step = std::min(static_cast<size_t>(count), src->bytes_in_buffer);
    src->next_input_byte += step;
    src->bytes_in_buffer -= step;
}

void TermSource(j_decompress_ptr) {}

// ---- Fatal errors: report through libjpeg's own output, then give up ----

void Abandon(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegErrorExit*>(info->err);
    if (err->report) (*info->err->output_message)(info);
    longjmp(err->jump, 1);
}

// ---- Standard Huffman tables (ITU-T T.81, Annex K.3) ----

struct StdTable {
    std::array<UINT8, 17> bits;  // bits[0] unused
    std::array<UINT8, 162> values;
};

constexpr StdTable kDcLuminance = {{0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
constexpr StdTable kDcChrominance = {{0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
constexpr StdTable kAcLuminance = {
    {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
     0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
     0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
     0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
     0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
     0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
     0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
     0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
constexpr StdTable kAcChrominance = {
    {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
     0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
     0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
     0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
     0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
     0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
     0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
     0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

void InstallTable(j_decompress_ptr info, JHUFF_TBL** slot, const StdTable& table) {
    if (*slot == nullptr) *slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(info));
    JHUFF_TBL* t = *slot;
    std::memcpy(t->bits, table.bits.data(), sizeof t->bits);
    int count = 0;
    for (int len = 1; len <= 16; ++len) count += table.bits[len];
    if (count < 1 || count > 256) return;
    std::memcpy(t->huffval, table.values.data(), static_cast<size_t>(count));
    t->sent_table = FALSE;
}

// ---- The conversion ----

enum class HMode { Copy, Halve, TwoThirds };

// One call's request and the geometry found in its first image.
struct Job {
    bool grey;
    int width;
    int height;
    int interlace;
    unsigned char* y;
    unsigned char* cb;
    unsigned char* cr;
    std::pmr::memory_resource* pool;
    bool studio;  // rows rescaled to studio range as they are written

    int fields = 1;
    HMode mode = HMode::Copy;
    unsigned xs0 = 0;  // left crop of luma
    unsigned xc0 = 0;  // and of chroma
    int hsf0 = 1;
    int vsf0 = 1;
    JDIMENSION outWidth = 0;
    JDIMENSION outHeight = 0;

    // Full-width chroma rows (luma sampled 1x horizontally), held for the
    // call only; given back on every exit, including libjpeg's.
    unsigned char* pooled = nullptr;
    size_t pooledBytes = 0;
    size_t pooledStride = 0;
};

void ReleasePooled(Job& job) {
    if (job.pooled) job.pool->deallocate(job.pooled, job.pooledBytes);
    job.pooled = nullptr;
}

void AskForRawData(j_decompress_ptr info, bool grey) {
    info->raw_data_out = TRUE;
    info->out_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
    info->dct_method = JDCT_IFAST;
}

// Checks the image against what the row buffers and the planes can take.
bool CheckImage(j_decompress_ptr info, const Job& job) {
    if (job.grey) {
        if (info->num_components != 1 || info->max_v_samp_factor * DCTSIZE > kLumaRows) return false;
    } else {
        if (info->num_components != 3 || info->output_components != 3) return false;
        const jpeg_component_info* c = info->comp_info;
        if (c[0].h_samp_factor < 1 || c[0].h_samp_factor > 2 || c[0].v_samp_factor < 1 || c[0].v_samp_factor > 2)
            return false;
        for (int i = 1; i < 3; ++i)
            if (c[i].h_samp_factor != 1 || c[i].v_samp_factor != 1) return false;
        const JDIMENSION chromaMax = c[0].h_samp_factor == 1 ? kMaxConvertWidth : kChromaWidth;
        if (c[1].width_in_blocks * DCTSIZE > chromaMax || c[2].width_in_blocks * DCTSIZE > chromaMax) return false;
    }
    if (info->output_width > static_cast<JDIMENSION>(kMaxConvertWidth)) return false;
    return info->comp_info[0].width_in_blocks * DCTSIZE <= static_cast<JDIMENSION>(kMaxConvertWidth);
}

// First image: checks it and settles fields, mode and crop.
bool PlanFirstImage(j_decompress_ptr info, Job& job) {
    if (job.width <= 0 || job.height <= 0 || !CheckImage(info, job)) return false;
    job.outWidth = info->output_width;
    job.outHeight = info->output_height;
    job.hsf0 = job.grey ? 1 : info->comp_info[0].h_samp_factor;
    job.vsf0 = job.grey ? 1 : info->comp_info[0].v_samp_factor;
    if (!job.grey && job.hsf0 == 1 && job.height % 8 != 0) return false;

    const unsigned height = static_cast<unsigned>(job.height);
    if (job.outHeight == height)
        job.fields = 1;
    else if (2 * job.outHeight == height)
        job.fields = 2;
    else
        return false;
    if (job.fields == 2 && job.interlace != kInterlaceTopFirst && job.interlace != kInterlaceBottomFirst) return false;

    const unsigned ow = job.outWidth;
    const unsigned w = static_cast<unsigned>(job.width);
    const unsigned twoThirds = 2 * ow / 3;
    unsigned xs0;
    if (w < twoThirds) {
        // Two source pixels per output pixel: the frame must hold them.
        if (2 * w > ow) return false;
        job.mode = HMode::Halve;
        xs0 = (ow - 2 * w) / 2;
    } else if (w == twoThirds) {
        job.mode = HMode::TwoThirds;
        xs0 = 0;
    } else {
        if (w > ow) return false;  // no source for the right of the picture
        job.mode = HMode::Copy;
        xs0 = (ow - w) / 2;
    }
    job.xs0 = xs0 & ~1u;
    job.xc0 = job.xs0 / 2;
    return true;
}

// A second field must be the same kind of image as the first.
bool SameAsFirst(j_decompress_ptr info, const Job& job) {
    if (!CheckImage(info, job) || info->output_width != job.outWidth || info->output_height != job.outHeight)
        return false;
    if (job.grey) return true;
    return info->comp_info[0].h_samp_factor == job.hsf0 && info->comp_info[0].v_samp_factor == job.vsf0;
}

// ---- Row kernels: whole 16-byte vectors where the processor has them,
// the rest one byte at a time, with the same result for every byte ----

// Studio range as multiply-and-shift: both equal 16 + floor(span * v / 255)
// for every byte; so do the 16-bit high halves of v * kLumaHigh and
// v * kChromaHigh that the vector loop takes.
inline unsigned char StudioLuma(unsigned v) { return static_cast<unsigned char>(16 + ((v * kStudioLumaFactor) >> 14)); }
inline unsigned char StudioChroma(unsigned v) {
    return static_cast<unsigned char>(16 + ((v * kStudioChromaFactor) >> 15));
}
constexpr uint16_t kLumaHigh = 56284;
constexpr uint16_t kChromaHigh = 57569;

template <bool Luma>
void ScaleRow(unsigned char* p, size_t n) {
    size_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16(static_cast<short>(Luma ? kLumaHigh : kChromaHigh));
    const __m128i floor16 = _mm_set1_epi16(16);
    for (; x + 16 <= n; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
        const __m128i lo = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(v, zero), factor), floor16);
        const __m128i hi = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(v, zero), factor), floor16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < n; ++x) p[x] = Luma ? StudioLuma(p[x]) : StudioChroma(p[x]);
}

// out[x] = (a[x] + b[x]) >> 1.
void MeanOfRows(const unsigned char* a, const unsigned char* b, unsigned char* out, size_t n) {
    size_t x = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    for (; x + 16 <= n; x += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        // The rounding mean, less the half that rounding added.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(va, vb), _mm_and_si128(_mm_xor_si128(va, vb), one));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), mean);
    }
#endif
    for (; x < n; ++x) out[x] = static_cast<unsigned char>((a[x] + b[x]) >> 1);
}

void ResampleRow(const Job& job, const unsigned char* src, unsigned char* dst, unsigned count) {
    switch (job.mode) {
    case HMode::Copy: std::memcpy(dst, src, count); break;
    case HMode::Halve:
        for (unsigned x = 0; x < count; ++x) dst[x] = static_cast<unsigned char>((src[2 * x] + src[2 * x + 1]) >> 1);
        break;
    case HMode::TwoThirds:
        for (unsigned s = 0; s < count / 2; ++s) {
            const unsigned char* p = src + 3 * s;
            dst[2 * s] = static_cast<unsigned char>((2 * p[0] + p[1]) / 3);
            dst[2 * s + 1] = static_cast<unsigned char>((2 * p[2] + p[1]) / 3);
        }
        break;
    }
}

// The row pointers one field is read through, and where it writes next.
struct FieldRows {
    size_t width = 0;
    size_t chromaWidth = 0;
    int lumaRows = 0;
    int chromaRows = 0;
    int yl = 0;  // next luma row of the plane
    int yc = 0;  // next chroma row of the plane
    bool lumaInPlace = false;
    bool chromaAsIs = false;
    JSAMPROW luma[kLumaRows];
    JSAMPROW cbRows[kLumaRows];
    JSAMPROW crRows[kLumaRows];
    // The chroma rows the vertical step reads: the raw rows themselves when
    // they need no horizontal change, else their resampled copies.
    const unsigned char* cbSource[kChromaRows];
    const unsigned char* crSource[kChromaRows];
};

void SetUpRows(j_decompress_ptr info, const Job& job, int field, FieldRows& f) {
    if (job.fields == 2) f.yl = f.yc = job.interlace == kInterlaceTopFirst ? field : 1 - field;
    f.width = static_cast<size_t>(job.width);
    f.lumaRows = job.height;
    f.chromaRows = job.height / 2;
    f.chromaWidth = f.width / 2;
    // Luma that the picture takes as it comes is decoded straight into the
    // plane: libjpeg then writes exactly the picture's rows.
    f.lumaInPlace = job.mode == HMode::Copy && job.xs0 == 0 && job.fields == 1 &&
                    info->comp_info[0].width_in_blocks * DCTSIZE == f.width;
    f.chromaAsIs = job.mode == HMode::Copy;

    for (int r = 0; r < kLumaRows; ++r) f.luma[r] = g_luma[r];
    for (int r = 0; r < kChromaRows; ++r) {
        f.cbRows[r] = job.pooled ? job.pooled + static_cast<size_t>(r) * job.pooledStride : g_rawCb[r];
        f.crRows[r] = job.pooled ? job.pooled + static_cast<size_t>(kChromaRows + r) * job.pooledStride : g_rawCr[r];
    }
    for (int r = kChromaRows; r < kLumaRows; ++r) f.cbRows[r] = f.crRows[r] = nullptr;
    for (int r = 0; r < kChromaRows; ++r) {
        f.cbSource[r] = f.chromaAsIs ? g_rawCb[r] + job.xc0 : g_resCb[r];
        f.crSource[r] = f.chromaAsIs ? g_rawCr[r] + job.xc0 : g_resCr[r];
    }
}

// Decoded in place, luma rows point into the plane; rows past it go to the
// scratch rows.
inline void PointLumaAtPlane(const Job& job, JDIMENSION first, FieldRows& f) {
    for (int r = 0; r < kLumaRows; ++r) {
        const size_t row = first + static_cast<size_t>(r);
        f.luma[r] = row < static_cast<size_t>(f.lumaRows) ? job.y + row * f.width : g_luma[r];
    }
}

inline void WriteLuma(const Job& job, int valid, FieldRows& f) {
    for (int r = 0; r < valid && f.yl < f.lumaRows; ++r, f.yl += job.fields) {
        unsigned char* out = job.y + static_cast<size_t>(f.yl) * f.width;
        if (!f.lumaInPlace) ResampleRow(job, g_luma[r] + job.xs0, out, static_cast<unsigned>(f.width));
        if (job.studio) ScaleRow<true>(out, f.width);
    }
}

inline void WriteGreyChroma(const Job& job, JDIMENSION got, FieldRows& f) {
    const unsigned char grey = job.studio ? StudioChroma(kGreyChroma) : kGreyChroma;
    for (int r = 0; r < static_cast<int>(got) / 2 && f.yc < f.chromaRows; ++r, f.yc += job.fields) {
        const size_t at = static_cast<size_t>(f.yc) * f.width / 2;
        std::memset(job.cb + at, grey, f.chromaWidth);
        std::memset(job.cr + at, grey, f.chromaWidth);
    }
}

// Brings the raw chroma rows to the half-width columns the planes take.
inline void PrepareChroma(const Job& job, const FieldRows& f) {
    for (int r = 0; r < kChromaRows; ++r) {
        if (job.pooled) {
            // Full-width chroma folded to half width over the whole row,
            // so that crop and reduction below see the same columns as
            // luma.
            const unsigned half = job.outWidth / 2;
            for (unsigned x = 0; x < half; ++x) {
                g_rawCb[r][x] = static_cast<unsigned char>((f.cbRows[r][2 * x] + f.cbRows[r][2 * x + 1]) >> 1);
                g_rawCr[r][x] = static_cast<unsigned char>((f.crRows[r][2 * x] + f.crRows[r][2 * x + 1]) >> 1);
            }
        }
        if (f.chromaAsIs) continue;
        ResampleRow(job, g_rawCb[r] + job.xc0, g_resCb[r], static_cast<unsigned>(f.chromaWidth));
        ResampleRow(job, g_rawCr[r] + job.xc0, g_resCr[r], static_cast<unsigned>(f.chromaWidth));
    }
}

inline void WriteChroma(const Job& job, int valid, FieldRows& f) {
    auto finish = [&](unsigned char* cb, unsigned char* cr) {
        if (!job.studio) return;
        ScaleRow<false>(cb, f.chromaWidth);
        ScaleRow<false>(cr, f.chromaWidth);
    };
    if (job.vsf0 == 1) {
        // Chroma at luma's vertical resolution: mean of row pairs.
        for (int r = 0; r + 1 < kChromaRows && r < valid && f.yc < f.chromaRows; r += 2, f.yc += job.fields) {
            unsigned char* cb = job.cb + static_cast<size_t>(f.yc) * f.width / 2;
            unsigned char* cr = job.cr + static_cast<size_t>(f.yc) * f.width / 2;
            MeanOfRows(f.cbSource[r], f.cbSource[r + 1], cb, f.chromaWidth);
            MeanOfRows(f.crSource[r], f.crSource[r + 1], cr, f.chromaWidth);
            finish(cb, cr);
        }
    } else {
        const int validChroma = (valid + 1) / 2;
        for (int r = 0; r < kChromaRows && r < validChroma && f.yc < f.chromaRows; ++r, f.yc += job.fields) {
            unsigned char* cb = job.cb + static_cast<size_t>(f.yc) * f.width / 2;
            unsigned char* cr = job.cr + static_cast<size_t>(f.yc) * f.width / 2;
            std::memcpy(cb, f.cbSource[r], f.chromaWidth);
            std::memcpy(cr, f.crSource[r], f.chromaWidth);
            finish(cb, cr);
        }
    }
}

// Reads one image (one field) into the planes, starting at luma row yl and
// chroma row yc, every fields-th row. Rows past the planes (the last MCU
// row of a frame whose height is not a whole number of them) are dropped.
// Each row is rescaled to studio range, when asked, right after it is
// written, while it is still in the cache.
bool ReadField(j_decompress_ptr info, Job& job, int field) {
    FieldRows f;
    SetUpRows(info, job, field, f);
    JSAMPARRAY image[3] = {f.luma, f.cbRows, f.crRows};
    const JDIMENSION offer = job.grey ? kLumaRows : static_cast<JDIMENSION>(DCTSIZE * job.vsf0);

    while (info->output_scanline < info->output_height) {
        const JDIMENSION first = info->output_scanline;
        if (f.lumaInPlace) PointLumaAtPlane(job, first, f);
        const JDIMENSION got = jpeg_read_raw_data(info, image, offer);
        if (got == 0 || got > kLumaRows) return false;
        const int valid = static_cast<int>(std::min(got, info->output_height - first));

        WriteLuma(job, valid, f);
        if (job.grey) {
            WriteGreyChroma(job, got, f);
            continue;
        }
        PrepareChroma(job, f);
        WriteChroma(job, valid, f);
    }
    return true;
}

// Everything between creating and destroying the decompressor. Holds no
// object with a destructor: a libjpeg error leaves it by longjmp.
int ConvertImages(j_decompress_ptr info, const unsigned char* data, size_t size, Job& job) {
    AttachMemorySource(info, data, size);
    jpeg_read_header(info, TRUE);
    if (job.grey && info->jpeg_color_space != JCS_GRAYSCALE) return -1;
    AskForRawData(info, job.grey);
    EnsureHuffmanTables(info);
    // Geometry is checked before the decompressor allocates for the image.
    jpeg_calc_output_dimensions(info);
    if (!PlanFirstImage(info, job)) return -1;
    if (!job.grey && job.hsf0 == 1) {
        job.pooledStride = info->comp_info[1].width_in_blocks * DCTSIZE;
        job.pooledBytes = job.pooledStride * 2 * kChromaRows;
        job.pooled = static_cast<unsigned char*>(job.pool->allocate(job.pooledBytes));
    }
    jpeg_start_decompress(info);

    for (int field = 0; field < job.fields; ++field) {
        if (field == 1) {
            jpeg_read_header(info, TRUE);
            AskForRawData(info, job.grey);
            jpeg_calc_output_dimensions(info);
            if (!SameAsFirst(info, job)) return -1;
            jpeg_start_decompress(info);
        }
        if (!ReadField(info, job, field)) return -1;
        jpeg_finish_decompress(info);
        if (field == 0 && job.fields == 2) {
            // Fill bytes between the two images.
            jpeg_source_mgr* src = info->src;
            while (src->bytes_in_buffer >= 2 && src->next_input_byte[0] == 0xFF && src->next_input_byte[1] == 0xFF) {
                ++src->next_input_byte;
                --src->bytes_in_buffer;
            }
        }
    }
    return 0;
}

int Convert(const unsigned char* data, size_t size, Job& job) {
    jpeg_decompress_struct info{};
    JpegErrorExit err{};
    AttachErrorExit(&info, &err, true);
    if (setjmp(err.jump)) {
        ReleasePooled(job);
        jpeg_destroy_decompress(&info);
        return -1;
    }
    jpeg_create_decompress(&info);
    const int result = ConvertImages(&info, data, size, job);
    ReleasePooled(job);
    jpeg_destroy_decompress(&info);
    return result;
}

}  // namespace

void AttachErrorExit(j_decompress_ptr info, JpegErrorExit* err, bool report) {
    info->err = jpeg_std_error(&err->mgr);
    err->mgr.error_exit = Abandon;
    err->report = report;
}

void AttachMemorySource(j_decompress_ptr info, const unsigned char* data, size_t size) {
    if (info->src == nullptr)
        info->src = static_cast<jpeg_source_mgr*>(
            (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    jpeg_source_mgr* src = info->src;
    src->init_source = InitSource;
    src->fill_input_buffer = FillInputBuffer;
    src->skip_input_data = SkipInputData;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = TermSource;
    src->next_input_byte = data;
    src->bytes_in_buffer = data ? size : 0;
}

int JpegToYuv420(const unsigned char* data, size_t size, int interlace, int /*chroma*/, int width, int height,
                 unsigned char* y, unsigned char* cb, unsigned char* cr, std::pmr::memory_resource* pool) {
    if (!y || !cb || !cr || !pool) return -1;
    Job job{false, width, height, interlace, y, cb, cr, pool, false};
    return Convert(data, size, job);
}

int JpegGrayToYuv420(const unsigned char* data, size_t size, int interlace, int /*chroma*/, int width, int height,
                     unsigned char* y, unsigned char* cb, unsigned char* cr) {
    if (!y || !cb || !cr) return -1;
    Job job{true, width, height, interlace, y, cb, cr, nullptr, false};
    return Convert(data, size, job);
}

int JpegToStudioYuv420(const unsigned char* data, size_t size, int interlace, int /*chroma*/, int width, int height,
                       unsigned char* y, unsigned char* cb, unsigned char* cr, std::pmr::memory_resource* pool) {
    if (!y || !cb || !cr || !pool) return -1;
    Job job{false, width, height, interlace, y, cb, cr, pool, true};
    return Convert(data, size, job);
}

int JpegGrayToStudioYuv420(const unsigned char* data, size_t size, int interlace, int /*chroma*/, int width, int height,
                           unsigned char* y, unsigned char* cb, unsigned char* cr) {
    if (!y || !cb || !cr) return -1;
    Job job{true, width, height, interlace, y, cb, cr, nullptr, true};
    return Convert(data, size, job);
}

void ScaleToStudioRange(int width, int height, unsigned char* y, unsigned char* cb, unsigned char* cr) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    ScaleRow<true>(y, w * static_cast<size_t>(height));
    const size_t rows = static_cast<size_t>(height / 2);
    if (w % 2 == 0) {
        // Even widths leave no byte between chroma rows.
        ScaleRow<false>(cb, rows * (w / 2));
        ScaleRow<false>(cr, rows * (w / 2));
        return;
    }
    for (size_t j = 0; j < rows; ++j) {
        ScaleRow<false>(cb + j * w / 2, w / 2);
        ScaleRow<false>(cr + j * w / 2, w / 2);
    }
}

void EnsureHuffmanTables(jpeg_decompress_struct* info) {
    if (info->dc_huff_tbl_ptrs[0] || info->dc_huff_tbl_ptrs[1] || info->ac_huff_tbl_ptrs[0] ||
        info->ac_huff_tbl_ptrs[1])
        return;
    InstallTable(info, &info->dc_huff_tbl_ptrs[0], kDcLuminance);
    InstallTable(info, &info->ac_huff_tbl_ptrs[0], kAcLuminance);
    InstallTable(info, &info->dc_huff_tbl_ptrs[1], kDcChrominance);
    InstallTable(info, &info->ac_huff_tbl_ptrs[1], kAcChrominance);
}
