// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/jpeg_chart.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <jpeglib.h>

namespace vcam {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

void ErrorExit(j_common_ptr info) {
    // libjpeg's default would exit the process.
    longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void Silent(j_common_ptr, int) {}

enum class Sampling { S422, S420, Grey };

// pixels: RGB rows, or grey rows for Sampling::Grey.
// With restart_rows, a restart marker ends every MCU row and no JFIF
// header is written (the capture picture carries EXIF instead).
std::vector<uint8_t> Encode(const std::vector<uint8_t>& pixels, int width, int height, Sampling sampling, int quality,
                            bool restart_rows = false) {
    jpeg_compress_struct info{};
    ErrorManager err{};
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = ErrorExit;
    err.base.emit_message = Silent;
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    std::vector<uint8_t> result;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        free(out);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &out_size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    const bool grey = sampling == Sampling::Grey;
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (restart_rows) {
        info.restart_in_rows = 1;
        info.write_JFIF_header = FALSE;
    }
    if (!grey) {
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = sampling == Sampling::S420 ? 2 : 1;
        for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    const size_t stride = static_cast<size_t>(width) * info.input_components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    result.assign(out, out + out_size);
    jpeg_destroy_compress(&info);
    free(out);
    return result;
}

// 5 x 7 digits, one byte per row, bit 4 leftmost.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

struct Canvas {
    std::vector<uint8_t> rgb;
    int width;
    int height;
    void fill(int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0 < 0 ? 0 : y0; y < y0 + h && y < height; ++y)
            for (int x = x0 < 0 ? 0 : x0; x < x0 + w && x < width; ++x) {
                uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
                p[0] = r, p[1] = g, p[2] = b;
            }
    }
    // The number in white on a black box.
    void number(int x0, int y0, int scale, uint32_t n) {
        std::string text = std::to_string(n);
        const int cell = 6 * scale;
        fill(x0 - scale, y0 - scale, cell * static_cast<int>(text.size()) + scale, 9 * scale, 0, 0, 0);
        for (size_t i = 0; i < text.size(); ++i) {
            const uint8_t* glyph = kDigits[text[i] - '0'];
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (glyph[row] & (0x10 >> col))
                        fill(x0 + static_cast<int>(i) * cell + col * scale, y0 + row * scale, scale, scale, 255, 255,
                             255);
        }
    }
};

constexpr uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                 {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};

std::vector<uint8_t> ToGrey(const Canvas& c) {
    std::vector<uint8_t> grey(static_cast<size_t>(c.width) * c.height);
    for (size_t i = 0; i < grey.size(); ++i) {
        const uint8_t* p = &c.rgb[i * 3];
        grey[i] = static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
    }
    return grey;
}

// Removes every DHT segment from the header (frames as some cameras send
// them: the decoder must supply the standard tables).
std::vector<uint8_t> StripHuffmanTables(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.begin(), in.begin() + 2);
    size_t pos = 2;
    while (pos + 4 <= in.size() && in[pos] == 0xFF) {
        const uint8_t marker = in[pos + 1];
        const size_t len = (static_cast<size_t>(in[pos + 2]) << 8) | in[pos + 3];
        if (marker == 0xDA) break;  // the scan and everything after it stay
        if (marker != 0xC4) out.insert(out.end(), in.begin() + pos, in.begin() + pos + 2 + len);
        pos += 2 + len;
    }
    out.insert(out.end(), in.begin() + pos, in.end());
    return out;
}

}  // namespace

namespace {

std::vector<uint8_t> Chart(uint32_t shot, int width, int height, int quality) {
    if (width < 16 || height < 16) width = height = 16;
    Canvas c{std::vector<uint8_t>(static_cast<size_t>(width) * height * 3), width, height};
    const int bar = (width + 7) / 8;
    for (int i = 0; i < 8; ++i) {
        const uint8_t* col = kBars[(i + shot) % 8];
        c.fill(i * bar, 0, bar, height * 2 / 3, col[0], col[1], col[2]);
    }
    for (int x = 0; x < width; ++x) {  // grey ramp
        const uint8_t v = static_cast<uint8_t>(x * 255 / (width - 1));
        c.fill(x, height * 2 / 3, 1, height - height * 2 / 3, v, v, v);
    }
    const int scale = height >= 120 ? height / 40 : 1;
    c.number(scale * 2, scale * 2, scale, shot);
    return Encode(c.rgb, width, height, Sampling::S422, quality);
}

// Comment segments after SOI bring the picture to exactly size bytes; each
// carries at most 65533 bytes and costs 4 more, so the gap must be 0 or at
// least 4. A remainder below 4 is taken back from the previous segment.
std::vector<uint8_t> Pad(const std::vector<uint8_t>& jpeg, size_t size) {
    constexpr size_t kMaxPayload = 65533;
    size_t extra = size - jpeg.size();
    std::vector<size_t> payloads;
    while (extra > 0) {
        if (extra < 4) {
            payloads.back() -= 4 - extra;
            extra = 4;
        }
        const size_t p = std::min(extra - 4, kMaxPayload);
        payloads.push_back(p);
        extra -= 4 + p;
    }
    // Written into a buffer of the final size: GCC 12 misreads inserts
    // into a vector that starts empty as overflows.
    std::vector<uint8_t> out(size);
    uint8_t* o = out.data();
    *o++ = jpeg[0], *o++ = jpeg[1];
    for (size_t p : payloads) {
        const size_t len = p + 2;
        *o++ = 0xFF, *o++ = 0xFE, *o++ = static_cast<uint8_t>(len >> 8), *o++ = static_cast<uint8_t>(len);
        memset(o, ' ', p);
        o += p;
    }
    memcpy(o, jpeg.data() + 2, jpeg.size() - 2);
    return out;
}

constexpr int kChartQuality = 85;

}  // namespace

std::vector<uint8_t> MakeTestChart(uint32_t shot, int width, int height) {
    return Chart(shot, width, height, kChartQuality);
}

std::vector<uint8_t> MakeTestChartOfSize(uint32_t shot, int width, int height, size_t size) {
    if (size == 0) return {};
    // A gap of 1 to 3 bytes cannot be padded: a slightly lower quality
    // gives another size.
    for (int w : {width, 16})
        for (int q = kChartQuality; q >= 20; q -= 5) {
            std::vector<uint8_t> jpeg = Chart(shot, w, w == 16 ? 16 : height, q);
            if (jpeg.size() < 2) break;
            if (jpeg.size() == size) return jpeg;
            if (jpeg.size() + 4 <= size) return Pad(jpeg, size);
        }
    std::vector<uint8_t> jpeg = Chart(shot, 16, 16, 20);
    jpeg.resize(size);
    return jpeg;
}

namespace {

constexpr int kCaptureQuality = 95;
constexpr int kMcuRows = 8;  // pixel rows per MCU row at 4:2:2
constexpr size_t kCachedBases = 2;

// The unchanging part of a capture picture of one size.
struct Base {
    int width = 0, height = 0;
    std::vector<uint8_t> jpeg;  // full picture, a restart marker after every MCU row
    size_t header = 0;          // bytes before the entropy-coded data
    size_t tail = 0;            // where the MCU row after the band begins (its marker)
    int band = 0;               // pixel rows redrawn per shot
    int scale = 1;              // of the shot number
    std::vector<uint8_t> band_rgb;
};

std::mutex g_base_mutex;
std::deque<std::shared_ptr<const Base>> g_bases;  // most recent first

// A chart with fine detail and sensor-like noise, so that it compresses as
// a photograph does (a few bits per pixel), not as flat bars.
Canvas DetailedChart(int width, int height) {
    Canvas c{std::vector<uint8_t>(static_cast<size_t>(width) * height * 3), width, height};
    const int bar = (width + 7) / 8;
    uint32_t seed = 0x9E3779B9u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &c.rgb[(static_cast<size_t>(y) * width + x) * 3];
            uint8_t base[3];
            if (y < height * 2 / 3) {
                memcpy(base, kBars[std::min(x / bar, 7)], 3);
            } else {
                base[0] = base[1] = base[2] = static_cast<uint8_t>(x * 255 / std::max(width - 1, 1));
            }
            for (int k = 0; k < 3; ++k) {
                seed = seed * 1664525u + 1013904223u;
                const int v = base[k] + static_cast<int>(seed >> 26) - 32 + (((x ^ y) >> 2 & 3) - 1) * 6;
                p[k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
    return c;
}

// Offset of the entropy-coded data (after the SOS header); 0 if none.
size_t ScanStart(const std::vector<uint8_t>& j) {
    size_t pos = 2;
    while (pos + 4 <= j.size() && j[pos] == 0xFF) {
        const size_t len = static_cast<size_t>(j[pos + 2]) << 8 | j[pos + 3];
        if (j[pos + 1] == 0xDA) return pos + 2 + len;
        pos += 2 + len;
    }
    return 0;
}

std::shared_ptr<const Base> BaseFor(int width, int height) {
    std::lock_guard lock(g_base_mutex);
    for (const auto& b : g_bases)
        if (b->width == width && b->height == height) return b;
    auto b = std::make_shared<Base>();
    b->width = width;
    b->height = height;
    b->scale = std::max(1, height / 96);
    b->band = (10 * b->scale + kMcuRows) / kMcuRows * kMcuRows;
    Canvas c = DetailedChart(width, height);
    b->jpeg = Encode(c.rgb, width, height, Sampling::S422, kCaptureQuality, true);
    b->header = ScanStart(b->jpeg);
    if (b->band < height && b->header) {
        // The k-th restart marker begins MCU row k (k counted from 1).
        const size_t wanted = static_cast<size_t>(b->band / kMcuRows);
        size_t seen = 0;
        for (size_t i = b->header; i + 1 < b->jpeg.size(); ++i)
            if (b->jpeg[i] == 0xFF && b->jpeg[i + 1] >= 0xD0 && b->jpeg[i + 1] <= 0xD7 && ++seen == wanted) {
                b->tail = i;
                break;
            }
        const size_t band_bytes = static_cast<size_t>(width) * b->band * 3;
        b->band_rgb.assign(c.rgb.begin(), c.rgb.begin() + band_bytes);
    }
    g_bases.push_front(b);
    if (g_bases.size() > kCachedBases) g_bases.pop_back();
    return b;
}

void PutLe(std::vector<uint8_t>& o, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Tag {
    uint16_t tag;
    uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG
    std::vector<uint8_t> value;
    uint32_t count;
};

Tag Ascii(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return {tag, 2, v, static_cast<uint32_t>(v.size())};
}

Tag Short(uint16_t tag, uint16_t value) {
    std::vector<uint8_t> v;
    PutLe(v, value, 2);
    return {tag, 3, v, 1};
}

Tag Long(uint16_t tag, uint32_t value) {
    std::vector<uint8_t> v;
    PutLe(v, value, 4);
    return {tag, 4, v, 1};
}

size_t IfdSize(const std::vector<Tag>& tags) {
    size_t n = 2 + 12 * tags.size() + 4;
    for (const Tag& t : tags)
        if (t.value.size() > 4) n += (t.value.size() + 1) & ~size_t(1);
    return n;
}

// One IFD at offset at in the TIFF block; values over 4 bytes follow it.
void WriteIfd(std::vector<uint8_t>& tiff, const std::vector<Tag>& tags) {
    const size_t at = tiff.size();
    size_t data = at + 2 + 12 * tags.size() + 4;
    PutLe(tiff, static_cast<uint32_t>(tags.size()), 2);
    for (const Tag& t : tags) {
        PutLe(tiff, t.tag, 2);
        PutLe(tiff, t.type, 2);
        PutLe(tiff, t.count, 4);
        if (t.value.size() <= 4) {
            std::vector<uint8_t> v = t.value;
            v.resize(4, 0);
            tiff.insert(tiff.end(), v.begin(), v.end());
        } else {
            PutLe(tiff, static_cast<uint32_t>(data), 4);
            data += (t.value.size() + 1) & ~size_t(1);
        }
    }
    PutLe(tiff, 0, 4);  // no next IFD
    for (const Tag& t : tags)
        if (t.value.size() > 4) {
            tiff.insert(tiff.end(), t.value.begin(), t.value.end());
            if (t.value.size() & 1) tiff.push_back(0);
        }
}

// APP1 with a little-endian TIFF block: make, model, orientation and date
// in IFD0 (tags in ascending order, as TIFF wants them), the original date
// and pixel size in the EXIF IFD.
std::vector<uint8_t> ExifSegment(const PictureStamp& stamp, int width, int height) {
    std::tm tm{};
    gmtime_r(&stamp.time, &tm);
    char date[64];
    snprintf(date, sizeof date, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::vector<Tag> ifd0 = {Ascii(0x010F, stamp.make), Ascii(0x0110, stamp.model), Short(0x0112, stamp.orientation),
                             Ascii(0x0132, date), Long(0x8769, 0)};
    const std::vector<Tag> exif = {Ascii(0x9003, date), Long(0xA002, static_cast<uint32_t>(width)),
                                   Long(0xA003, static_cast<uint32_t>(height))};
    ifd0.back() = Long(0x8769, static_cast<uint32_t>(8 + IfdSize(ifd0)));
    std::vector<uint8_t> tiff = {'I', 'I', 0x2A, 0};
    PutLe(tiff, 8, 4);
    WriteIfd(tiff, ifd0);
    WriteIfd(tiff, exif);
    const size_t len = 2 + 6 + tiff.size();
    std::vector<uint8_t> seg = {
        0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), tiff.begin(), tiff.end());
    return seg;
}

}  // namespace

std::vector<uint8_t> MakeCapturePicture(uint32_t shot, int width, int height, const PictureStamp& stamp) {
    if (width < 16 || height < 16) width = height = 16;
    std::shared_ptr<const Base> b = BaseFor(width, height);
    if (b->jpeg.size() < 4) return {};
    std::vector<uint8_t> body;
    if (b->tail) {
        Canvas band{b->band_rgb, width, b->band};
        const uint8_t* tint = kBars[shot % 8];
        band.fill(width - 12 * b->scale, b->scale, 10 * b->scale, 8 * b->scale, tint[0], tint[1], tint[2]);
        band.number(b->scale * 2, b->scale * 2, b->scale, shot);
        const std::vector<uint8_t> top = Encode(band.rgb, width, b->band, Sampling::S422, kCaptureQuality, true);
        const size_t top_scan = ScanStart(top);
        if (!top_scan || top.size() < top_scan + 2) return {};
        body.reserve(b->jpeg.size() + 64);
        body.insert(body.end(), b->jpeg.begin() + 2, b->jpeg.begin() + static_cast<long>(b->header));
        body.insert(body.end(), top.begin() + static_cast<long>(top_scan), top.end() - 2);  // without its EOI
        body.insert(body.end(), b->jpeg.begin() + static_cast<long>(b->tail), b->jpeg.end());
    } else {
        // Too small for a band of its own: the whole picture per shot.
        Canvas c{std::vector<uint8_t>(), width, height};
        c = DetailedChart(width, height);
        c.number(b->scale * 2, b->scale * 2, b->scale, shot);
        const std::vector<uint8_t> all = Encode(c.rgb, width, height, Sampling::S422, kCaptureQuality, true);
        if (all.size() < 4) return {};
        body.assign(all.begin() + 2, all.end());
    }
    const std::vector<uint8_t> exif = ExifSegment(stamp, width, height);
    std::vector<uint8_t> out;
    out.reserve(2 + exif.size() + body.size());
    out.insert(out.end(), {0xFF, 0xD8});
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> MakeCapturePictureOfSize(uint32_t shot, int width, int height, const PictureStamp& stamp,
                                              size_t size) {
    std::vector<uint8_t> jpeg = MakeCapturePicture(shot, width, height, stamp);
    if (jpeg.size() < 4 || (jpeg.size() != size && jpeg.size() + 4 > size))
        return MakeTestChartOfSize(shot, std::min(width, 640), std::min(height, 480), size);
    if (jpeg.size() == size) return jpeg;
    // Padding goes after the EXIF block, which readers expect first.
    const size_t exif_end = 4 + (static_cast<size_t>(jpeg[4]) << 8 | jpeg[5]);
    std::vector<uint8_t> rest(jpeg.begin() + static_cast<long>(exif_end) - 2, jpeg.end());
    rest[0] = 0xFF, rest[1] = 0xD8;
    std::vector<uint8_t> padded = Pad(rest, size - (exif_end - 2));
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<long>(exif_end));
    out.insert(out.end(), padded.begin() + 2, padded.end());
    return out;
}

std::vector<uint8_t> MakeThumbnail(uint32_t shot, int width, int height) { return Chart(shot, width, height, 75); }

std::vector<uint8_t> MakeViewfinderFrame(uint32_t frame, const CameraOptions& o) {
    const int w = std::max(o.viewfinder_width, 16), h = std::max(o.viewfinder_height, 16);
    Canvas c{std::vector<uint8_t>(static_cast<size_t>(w) * h * 3), w, h};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &c.rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / w);
            p[1] = static_cast<uint8_t>(y * 255 / h);
            p[2] = static_cast<uint8_t>(128 + ((x + y + static_cast<int>(frame) * 4) & 0x7F));
        }
    const int box_x = static_cast<int>((frame * 6) % static_cast<uint32_t>(w + 60)) - 60;
    c.fill(box_x, h / 2 - 30, 60, 60, 255, 255, 0);  // a block crossing the picture
    c.number(8, 8, 3, frame);

    std::vector<uint8_t> jpeg;
    switch (o.viewfinder_format) {
    case ViewfinderFormat::Grey: jpeg = Encode(ToGrey(c), w, h, Sampling::Grey, 75); break;
    case ViewfinderFormat::Yuv420: jpeg = Encode(c.rgb, w, h, Sampling::S420, 75); break;
    case ViewfinderFormat::Yuv422: jpeg = Encode(c.rgb, w, h, Sampling::S422, 75); break;
    }
    if (jpeg.empty()) return jpeg;
    if (o.viewfinder_no_huffman) jpeg = StripHuffmanTables(jpeg);
    if (o.viewfinder_corrupt) {
        // Garble a stretch of the entropy-coded data; the headers stay intact.
        uint32_t seed = 0x2545F491u ^ frame;
        for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 200 && i + 2 < jpeg.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            jpeg[i] = static_cast<uint8_t>(seed >> 24);
        }
    }
    if (o.viewfinder_truncated) jpeg.resize(jpeg.size() * 3 / 5);
    return jpeg;
}

}  // namespace vcam
