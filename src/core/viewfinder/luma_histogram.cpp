#include "viewfinder/luma_histogram.h"

#include <algorithm>

namespace {
constexpr int kRowChunk = 512;  // pixels whose luma is worked out in one go
}

void CountLuma(const uint8_t* rgb, int width, int height, int rowBytes, LumaHistogram* histogram) {
    // Four tables, so that runs of equal luma (flat areas are common) do
    // not wait on one counter; the luma of a run of pixels first, which the
    // compiler vectorises.
    uint32_t counts[4][kLumaLevels] = {};
    uint8_t luma[kRowChunk];
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rgb + static_cast<long>(y) * rowBytes;
        for (int x0 = 0; x0 < width; x0 += kRowChunk) {
            const int n = std::min(kRowChunk, width - x0);
            const uint8_t* p = row + 3 * x0;
            for (int i = 0; i < n; ++i) luma[i] = Luma(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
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
