// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/viewfinder/luma_histogram.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(LumaHistogram, CountsEachPixelOnceAtItsLuma) {
    // Six known colours on rows with padding after them; the padding bytes
    // must not be counted.
    const uint8_t colours[6][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
    const int rowBytes = 3 * 3 + 5;
    std::vector<uint8_t> rgb(2 * rowBytes, 200);
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c) rgb[(i / 3) * rowBytes + (i % 3) * 3 + c] = colours[i][c];
    LumaHistogram h;
    h.fill(99);  // replaced, not added to
    CountLuma(rgb.data(), 3, 2, rowBytes, 1, &h);
    LumaHistogram expected{};
    for (int level : {0, 255, 77, 149, 29, 128}) expected[level] = 1;
    EXPECT_EQ(h, expected);
}

TEST(LumaHistogram, WideAndOddRowsAreCountedWhole) {
    // Rows longer than one working run, of a width that is no multiple of 4.
    for (int width : {1, 5, 511, 512, 513, 1283}) {
        SCOPED_TRACE(width);
        const int height = 3;
        std::vector<uint8_t> rgb(3 * width * height);
        for (int i = 0; i < width * height; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = uint8_t(i % 7);
        LumaHistogram h;
        CountLuma(rgb.data(), width, height, 3 * width, 1, &h);
        uint64_t total = 0;
        for (int v = 0; v < kLumaLevels; ++v) {
            uint32_t want = 0;
            for (int i = 0; i < width * height; ++i) want += (i % 7) == v;
            EXPECT_EQ(h[v], want) << "level " << v;
            total += h[v];
        }
        EXPECT_EQ(total, uint64_t(width * height));
    }
}

}  // namespace

namespace {

TEST(LumaHistogram, AStepCountsEveryStepthPixelOfEveryStepthRow) {
    // Each pixel's luma is its column plus ten times its row: what was
    // counted can be read back from the levels.
    const int width = 10, height = 7;
    std::vector<uint8_t> rgb(3 * width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) std::fill_n(&rgb[3 * (y * width + x)], 3, uint8_t(x + 10 * y));
    for (int step : {1, 2, 3, 11}) {
        SCOPED_TRACE(step);
        LumaHistogram h;
        CountLuma(rgb.data(), width, height, 3 * width, step, &h);
        LumaHistogram expected{};
        for (int y = 0; y < height; y += step)
            for (int x = 0; x < width; x += step) expected[x + 10 * y] = 1;
        EXPECT_EQ(h, expected);
    }
    LumaHistogram h;
    h.fill(5);
    CountLuma(rgb.data(), width, height, 3 * width, 0, &h);
    EXPECT_EQ(h, LumaHistogram{});
}

TEST(ColourHistogram, CountsChannelsAndLumaOfTheSamePixels) {
    const uint8_t colours[4][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {10, 20, 30}};
    std::vector<uint8_t> rgb(4 * 3 + 7, 99);  // padding after the row is not counted
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = colours[i][c];
    ColourHistogram h;
    h.red.fill(5);  // replaced, not added to
    CountColours(rgb.data(), 4, 1, int(rgb.size()), 1, &h);
    LumaHistogram red{}, green{}, luma{};
    for (int v : {0, 255, 255, 10}) ++red[v];
    for (int v : {0, 255, 0, 20}) ++green[v];
    for (int i = 0; i < 4; ++i) ++luma[Luma(colours[i][0], colours[i][1], colours[i][2])];
    EXPECT_EQ(h.red, red);
    EXPECT_EQ(h.green, green);
    EXPECT_EQ(h.luma, luma);
    // The same luma as the luma count alone.
    LumaHistogram alone;
    CountLuma(rgb.data(), 4, 1, int(rgb.size()), 1, &alone);
    EXPECT_EQ(h.luma, alone);
}

TEST(ColourHistogram, ClippingIsMarkedPastOnePixelInTwoHundred) {
    struct Case {
        const char* what;
        int burnt;  // pixels with red at 255
        int black;  // pixels at luma 0
        bool highlights, shadows;
    };
    const Case cases[] = {
        {"none", 0, 0, false, false},   {"at the share: not yet", 5, 5, false, false},
        {"past it", 6, 0, true, false}, {"shadows", 0, 6, false, true},
        {"both", 50, 50, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = 1000;  // a share of 1/200 is 5 pixels
        std::vector<uint8_t> rgb(3 * n, 128);
        for (int i = 0; i < c.burnt; ++i) rgb[3 * i] = 255;
        for (int i = 0; i < c.black; ++i)
            rgb[3 * (n - 1 - i)] = rgb[3 * (n - 1 - i) + 1] = rgb[3 * (n - 1 - i) + 2] = 0;
        ColourHistogram h;
        CountColours(rgb.data(), n, 1, 3 * n, 1, &h);
        const Clipping clip = FindClipping(h);
        EXPECT_EQ(clip.highlights, c.highlights);
        EXPECT_EQ(clip.shadows, c.shadows);
    }
    EXPECT_FALSE(FindClipping(ColourHistogram{}).highlights);
}

}  // namespace
