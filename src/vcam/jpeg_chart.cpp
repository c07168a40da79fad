#include "vcam/jpeg_chart.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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
std::vector<uint8_t> Encode(const std::vector<uint8_t>& pixels, int width, int height, Sampling sampling,
                            int quality) {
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
                        fill(x0 + static_cast<int>(i) * cell + col * scale, y0 + row * scale, scale, scale, 255,
                             255, 255);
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
    std::vector<uint8_t> out;
    out.reserve(size);
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
    for (size_t p : payloads) {
        const size_t len = p + 2;
        out.insert(out.end(), {0xFF, 0xFE, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
        out.insert(out.end(), p, static_cast<uint8_t>(' '));
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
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

std::vector<uint8_t> MakeViewfinderFrame(uint32_t frame, const CameraOptions& o) {
    const int w = kViewfinderWidth, h = kViewfinderHeight;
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
