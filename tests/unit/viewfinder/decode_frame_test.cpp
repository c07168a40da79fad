// SPDX-License-Identifier: GPL-3.0-or-later
// DecodeFrame: viewfinder frames into the display's RGB buffer.

#include <gtest/gtest.h>

#include <algorithm>

#include "frames.h"
#include "vcam/jpeg_chart.h"
#include "core/viewfinder/video_recorder.h"

namespace {

using vftest::Bytes;

vcam::CameraOptions Format(vcam::ViewfinderFormat format) {
    vcam::CameraOptions o;
    o.viewfinder_format = format;
    return o;
}

// A recorder over the frame and a buffer of exactly the display's size, so
// that a write past it is caught by the sanitizer.
struct Decoder {
    explicit Decoder(const Bytes& frame, size_t bufferSize = kDecodeBufferSize) : buffer(bufferSize, 0xA5) {
        InitVideoRecorder(&rec);
        rec.frameData = frame.data();
        rec.frameSize = static_cast<uint32_t>(frame.size());
        rec.pictureBuffer = buffer.data();
        rec.pictureBufferSize = static_cast<uint32_t>(buffer.size());
    }
    bool run() { return DecodeFrame(&rec); }
    const uint8_t* pixel(int x, int y) const {
        return &buffer[static_cast<size_t>(y) * rec.rowStride + x * rec.components];
    }

    VideoRecorder rec;
    Bytes buffer;
};

void ExpectNear(const uint8_t* got, std::initializer_list<int> want, int tolerance) {
    int i = 0;
    for (int w : want) EXPECT_NEAR(got[i++], w, tolerance) << "channel " << i - 1;
}

TEST(VideoRecorder, InitSetsTheDefaults) {
    VideoRecorder rec;
    rec.width = 99;
    rec.fileName = "x";
    rec.studioRange = false;
    InitVideoRecorder(&rec);
    EXPECT_EQ(rec.fileName, "RAM:video.yuv");
    EXPECT_EQ(rec.frameRateNum, 10);
    EXPECT_EQ(rec.frameRateDen, 1);
    EXPECT_EQ(rec.interlaceMode, 0);
    EXPECT_EQ(rec.onePicture, 1);
    EXPECT_TRUE(rec.studioRange);
    EXPECT_EQ(rec.width, 0);
    EXPECT_EQ(rec.planes[0], nullptr);
    EXPECT_EQ(rec.pictureBuffer, nullptr);
}

// Frame 20 has the yellow block over x 60..119, y 90..149, on a pattern
// whose red follows x and green follows y.
TEST(DecodeFrame, CameraFramesGiveTheirPicture) {
    struct Case {
        vcam::ViewfinderFormat format;
        int colorSpace, components;
    } cases[] = {{vcam::ViewfinderFormat::Yuv422, kColorSpaceYCbCr, 3},
                 {vcam::ViewfinderFormat::Yuv420, kColorSpaceYCbCr, 3},
                 {vcam::ViewfinderFormat::Grey, kColorSpaceGrey, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const Bytes frame = vcam::MakeViewfinderFrame(20, Format(c.format));
        Decoder d(frame);
        ASSERT_TRUE(d.run());
        EXPECT_EQ(d.rec.width, 320);
        EXPECT_EQ(d.rec.height, 240);
        EXPECT_EQ(d.rec.colorSpace, c.colorSpace);
        EXPECT_EQ(d.rec.components, c.components);
        EXPECT_EQ(d.rec.rowStride, 320 * c.components);
        if (c.components == 3) {
            ExpectNear(d.pixel(90, 120), {255, 255, 0}, 8);
            ExpectNear(d.pixel(240, 60), {240 * 255 / 320, 60 * 255 / 240}, 12);
        } else {
            ExpectNear(d.pixel(90, 120), {(77 * 255 + 150 * 255) >> 8}, 4);
        }
        // A grey picture fills only its own bytes.
        if (c.components == 1) {
            EXPECT_EQ(d.buffer[320 * 240], 0xA5);
        }
    }
}

TEST(DecodeFrame, FrameWithoutHuffmanTablesDecodesLikeTheFullOne) {
    // libjpeg-turbo supplies the standard tables itself.
    vcam::CameraOptions o;
    const Bytes full = vcam::MakeViewfinderFrame(5, o);
    o.viewfinder_no_huffman = true;
    const Bytes bare = vcam::MakeViewfinderFrame(5, o);
    ASSERT_LT(bare.size(), full.size());
    Decoder a(full), b(bare);
    ASSERT_TRUE(a.run());
    ASSERT_TRUE(b.run());
    EXPECT_EQ(a.buffer, b.buffer);
}

TEST(DecodeFrame, TruncatedFrameEndsAtTheCut) {
    vcam::CameraOptions o;
    const Bytes full = vcam::MakeViewfinderFrame(3, o);
    Decoder whole(full);
    ASSERT_TRUE(whole.run());
    o.viewfinder_truncated = true;
    const Bytes cut = vcam::MakeViewfinderFrame(3, o);
    Decoder part(cut);
    ASSERT_TRUE(part.run());
    EXPECT_EQ(part.rec.height, 240);
    // The rows before the cut are those of the whole frame.
    EXPECT_TRUE(std::equal(part.buffer.begin(), part.buffer.begin() + 960 * 64, whole.buffer.begin()));
}

TEST(DecodeFrame, FrameLargerThanTheBufferIsRefusedUntouched) {
    const Bytes big = vcam::MakeTestChart(1, 640, 480);
    Decoder d(big);
    d.rec.width = 320;
    EXPECT_FALSE(d.run());
    EXPECT_EQ(d.rec.width, 320);  // the geometry still describes the buffer
    EXPECT_EQ(std::count(d.buffer.begin(), d.buffer.end(), 0xA5), static_cast<long>(d.buffer.size()));

    // One byte short of a 320 x 240 RGB picture is too small as well.
    const Bytes frame = vcam::MakeViewfinderFrame(1, {});
    Decoder tight(frame, kDecodeBufferSize - 1);
    EXPECT_FALSE(tight.run());
}

TEST(DecodeFrame, DamagedFramesFailOrStayInTheBuffer) {
    const Bytes frame = vcam::MakeViewfinderFrame(9, {});
    EXPECT_FALSE(Decoder(Bytes{}).run());
    EXPECT_FALSE(Decoder(Bytes{0xFF, 0xD8}).run());
    Decoder none(frame);
    none.rec.pictureBuffer = nullptr;
    EXPECT_FALSE(none.run());

    vcam::CameraOptions o;
    o.viewfinder_corrupt = true;
    Decoder corrupt(vcam::MakeViewfinderFrame(9, o));
    corrupt.run();  // libjpeg may carry on through garbled data; it must stay inside the buffer

    // Every cut through the headers and a stretch of the data, and every
    // byte of the headers set to 0x00 and 0xFF in turn.
    for (size_t cut = 0; cut < frame.size(); cut += cut < 700 ? 1 : 97) {
        Bytes b(frame.begin(), frame.begin() + static_cast<long>(cut));
        Decoder(b).run();
    }
    for (size_t i = 2; i < 700 && i < frame.size(); ++i)
        for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}}) {
            Bytes b = frame;
            b[i] = v;
            Decoder(b).run();
        }
}

}  // namespace
