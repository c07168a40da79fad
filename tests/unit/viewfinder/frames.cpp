// SPDX-License-Identifier: GPL-3.0-or-later
#include "frames.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace vftest {
namespace {

// Builds JPEG test frames with libjpeg and works out, sample by sample, the planes a conversion
// must produce from them. EncodeFrame compresses a gradient, DecodeComponents turns a JPEG back
// into full-size samples, and ExpectedPlanes crops or reduces those samples through Resample. A
// fatal libjpeg error during encoding or decoding goes through Bail back to the setjmp point,
// where the codec object is destroyed and an empty result returned.
struct Jump {
    // Stays the first member, because Bail casts the jpeg_error_mgr pointer in info->err back to
    // the whole Jump.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// An error_exit handler must not return to libjpeg, and the default one ends the process, so this
// one jumps out.
void Bail(j_common_ptr info) { longjmp(reinterpret_cast<Jump*>(info->err)->jump, 1); }
void Quiet(j_common_ptr, int) {}

enum class Mode { Copy, Halve, TwoThirds };

// count is in output samples: Halve reads 2 * count source bytes, TwoThirds three for each output
// pair. With count 213, byte 212 has no pair and keeps what dst held.
void Resample(Mode mode, const uint8_t* src, uint8_t* dst, int count) {
    for (int x = 0; x < count; ++x) {
        switch (mode) {
        case Mode::Copy: dst[x] = src[x]; break;
        case Mode::Halve: dst[x] = static_cast<uint8_t>((src[2 * x] + src[2 * x + 1]) >> 1); break;
        case Mode::TwoThirds:
            if (x / 2 >= count / 2) break;  // an odd count leaves its last byte
            dst[x] = static_cast<uint8_t>(x % 2 == 0 ? (2 * src[3 * (x / 2)] + src[3 * (x / 2) + 1]) / 3
                                                     : (2 * src[3 * (x / 2) + 2] + src[3 * (x / 2) + 1]) / 3);
            break;
        }
    }
}

}  // namespace

Bytes EncodeFrame(int w, int h, int lumaH, int lumaV, bool grey, int quality, bool noisy) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
    uint32_t noise = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
            const int v[3] = {x * 255 / w, y * 255 / h, 255 - (x + y) * 255 / (w + h)};
            for (int c = 0; c < 3; ++c) {
                int n = 0;
                if (noisy) {
                    // A fixed seed and wrapping 32-bit arithmetic give the same noise on every
                    // run; the top byte less 128 lies in -128..127.
                    noise = noise * 1664525u + 1013904223u;
                    n = static_cast<int>(noise >> 24) - 128;
                }
                p[c] = static_cast<uint8_t>(std::clamp(v[c] + 2 * n, 0, 255));
            }
        }
    // Packs the red samples to the front in place; going upwards, the write at i never overtakes
    // the read at 3 * i.
    if (grey)
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) pixels[i] = pixels[i * 3];
    jpeg_compress_struct info{};
    Jump err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = Bail;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        free(out);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (!grey) {
        // Set after jpeg_set_defaults, which would overwrite the factors with its own.
        info.comp_info[0].h_samp_factor = lumaH;
        info.comp_info[0].v_samp_factor = lumaV;
        for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    const size_t stride = static_cast<size_t>(w) * info.input_components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &pixels[info.next_scanline * stride];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // Only after jpeg_finish_compress do out and size describe the complete JPEG.
    Bytes jpeg(out, out + size);
    jpeg_destroy_compress(&info);
    free(out);
    return jpeg;
}

Components DecodeComponents(const Bytes& jpeg) {
    Components ref;
    jpeg_decompress_struct info{};
    Jump err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = Bail;
    err.mgr.emit_message = Quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Asking for the file's own colour space turns colour conversion off, so the samples stay as
    // coded.
    info.out_color_space = info.jpeg_color_space;
    info.do_fancy_upsampling = FALSE;
    info.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&info);
    ref.width = static_cast<int>(info.output_width);
    ref.height = static_cast<int>(info.output_height);
    ref.count = info.output_components;
    std::vector<uint8_t> row(static_cast<size_t>(ref.width) * ref.count);
    for (int c = 0; c < ref.count; ++c) ref.c[c].resize(static_cast<size_t>(ref.width) * ref.height);
    while (info.output_scanline < info.output_height) {
        // Taken before the read, since jpeg_read_scanlines advances output_scanline.
        const size_t y = info.output_scanline;
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&info, &r, 1);
        for (int x = 0; x < ref.width; ++x)
            for (int c = 0; c < ref.count; ++c)
                ref.c[c][y * ref.width + x] = row[static_cast<size_t>(x) * ref.count + c];
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return ref;
}

Planes ExpectedPlanes(const Components& ref, int lumaH, int lumaV, int width, int height) {
    const int ow = ref.width;
    Mode mode;
    int xs0;
    // For a frame 320 wide the limit is 213: 300 copies from column 10, 213 takes two-thirds, and
    // 100 halves the 200 columns from 60 on.
    if (width < 2 * ow / 3) {
        mode = Mode::Halve;
        xs0 = 2 * width < ow ? (ow - 2 * width) / 2 : 0;
    } else if (width == 2 * ow / 3) {
        mode = Mode::TwoThirds;
        xs0 = 0;
    } else {
        mode = Mode::Copy;
        xs0 = width < ow ? (ow - width) / 2 : 0;
    }
    // An even luma start puts xc0 on the same picture position: a start of 15 becomes 14, and
    // chroma starts at 7.
    xs0 &= ~1;
    const int xc0 = xs0 / 2;
    Planes p = MarkedPlanes(width, height);
    for (int r = 0; r < height; ++r)
        Resample(mode, &ref.c[0][static_cast<size_t>(r) * ow + xs0], &p.y[static_cast<size_t>(r) * width], width);
    if (ref.count == 1) {
        std::fill(p.cb.begin(), p.cb.end(), 127);
        std::fill(p.cr.begin(), p.cr.end(), 127);
        return p;
    }
    // Chroma as stored in the frame, at half width, one row per chroma row.
    const int rows = (ref.height + lumaV - 1) / lumaV;
    const int half = (ow + 1) / 2;
    for (int c = 1; c < 3; ++c) {
        std::vector<Bytes> resampled(static_cast<size_t>(rows), Bytes(static_cast<size_t>(width / 2)));
        for (int r = 0; r < rows; ++r) {
            Bytes raw(static_cast<size_t>(half) + 2);
            const uint8_t* full = &ref.c[c][static_cast<size_t>(r) * lumaV * ow];
            // Chroma decoded from 2x luma is repeated, so every second sample is the stored one;
            // full-width chroma is averaged in pairs, the last sample of an odd row with itself.
            for (int k = 0; k < half; ++k)
                raw[k] = lumaH == 2 ? full[2 * k]
                                    : static_cast<uint8_t>((full[2 * k] + full[std::min(2 * k + 1, ow - 1)]) >> 1);
            Resample(mode, raw.data() + xc0, resampled[r].data(), width / 2);
        }
        Bytes& out = c == 1 ? p.cb : p.cr;
        for (int j = 0; j < height / 2; ++j)
            for (int k = 0; k < width / 2; ++k) {
                // Multiplies before halving, so at width 63 rows 0, 1 and 2 start at 0, 31 and 63,
                // and byte 62 keeps its marker.
                const size_t at = static_cast<size_t>(j) * width / 2 + k;
                out[at] = lumaV == 2 ? resampled[j][k]
                                     : static_cast<uint8_t>((resampled[2 * j][k] + resampled[2 * j + 1][k]) >> 1);
            }
    }
    return p;
}

Planes MarkedPlanes(int width, int height, uint8_t marker) {
    const size_t luma = static_cast<size_t>(width) * height;
    return {Bytes(luma, marker), Bytes(luma / 4, marker), Bytes(luma / 4, marker)};
}

}  // namespace vftest
