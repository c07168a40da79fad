// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/viewfinder/luma_histogram.h"

#include <algorithm>

namespace {
constexpr int kRun = 512;  // pixels whose luma is worked out in one go
}

void CountLuma(const uint8_t* rgb, int width, int height, int rowBytes, int step, LumaHistogram* histogram) {
    // Four tables, so that runs of equal luma (flat areas are common) do
    // not all wait on one counter; the luma of a run of pixels first, in a
    // loop of its own that the compiler can vectorise.
    uint32_t counts[4][kLumaLevels] = {};
    uint8_t luma[kRun];
    const long pixelStep = 3L * std::max(step, 1);
    for (int y = 0; step > 0 && y < height; y += step) {
        const uint8_t* row = rgb + static_cast<long>(y) * rowBytes;
        const int samples = (width + step - 1) / step;
        for (int s0 = 0; s0 < samples; s0 += kRun) {
            const int n = std::min(kRun, samples - s0);
            const uint8_t* p = row + s0 * pixelStep;
            for (int i = 0; i < n; ++i, p += pixelStep) luma[i] = Luma(p[0], p[1], p[2]);
            int i = 0;
            for (; i + 4 <= n; i += 4) {
                ++counts[0][luma[i]];
                ++counts[1][luma[i + 1]];
                ++counts[2][luma[i + 2]];
                ++counts[3][luma[i + 3]];
            }
            for (; i < n; ++i) ++counts[0][luma[i]];
        }
    }
    for (int v = 0; v < kLumaLevels; ++v) (*histogram)[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
}

void CountColours(const uint8_t* rgb, int width, int height, int rowBytes, int step, ColourHistogram* histogram) {
    uint32_t counts[4][kLumaLevels] = {};
    const long pixelStep = 3L * std::max(step, 1);
    for (int y = 0; step > 0 && y < height; y += step) {
        const uint8_t* p = rgb + static_cast<long>(y) * rowBytes;
        for (int x = 0; x < width; x += step, p += pixelStep) {
            ++counts[0][p[0]];
            ++counts[1][p[1]];
            ++counts[2][p[2]];
            ++counts[3][Luma(p[0], p[1], p[2])];
        }
    }
    for (int v = 0; v < kLumaLevels; ++v) {
        histogram->red[v] = counts[0][v];
        histogram->green[v] = counts[1][v];
        histogram->blue[v] = counts[2][v];
        histogram->luma[v] = counts[3][v];
    }
}

Clipping FindClipping(const ColourHistogram& h) {
    uint64_t total = 0;
    for (const uint32_t n : h.luma) total += n;
    const uint64_t limit = total / kClipShareDivisor;
    Clipping clip;
    if (total == 0) return clip;
    clip.highlights =
        h.red[kLumaLevels - 1] > limit || h.green[kLumaLevels - 1] > limit || h.blue[kLumaLevels - 1] > limit;
    clip.shadows = h.luma[0] > limit;
    return clip;
}
