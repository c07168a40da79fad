// SPDX-License-Identifier: GPL-3.0-or-later
// The raw-data conversion into 4:2:0 planes, the studio-range rescale and
// ConvertFrame over the recorder.

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory_resource>

#include <jpeglib.h>

#include "frames.h"
#include "vcam/jpeg_chart.h"
#include "core/viewfinder/sd_jpegutils.h"
#include "core/viewfinder/video_recorder.h"

namespace {

using vftest::Bytes;
using vftest::Planes;

// Checks the JPEG to 4:2:0 conversion byte for byte against planes worked out from an ordinary
// libjpeg decode, then the studio-range rescale, ConvertFrame and the Huffman table helper. The
// usual path is to make a frame, fill exactly sized planes with a marker, convert, and compare
// whole planes, so bytes that should stay untouched count as well. The rescale is first held
// against exact quotients and then serves as the reference for the conversions that rescale as
// they go. A conversion returns 0 when it succeeds and -1 when it refuses or fails.
Bytes CameraFrame(vcam::ViewfinderFormat format, uint32_t n = 20, bool noHuffman = false, bool truncated = false,
                  bool corrupt = false) {
    vcam::CameraOptions o;
    o.viewfinder_format = format;
    o.viewfinder_no_huffman = noHuffman;
    o.viewfinder_truncated = truncated;
    o.viewfinder_corrupt = corrupt;
    return vcam::MakeViewfinderFrame(n, o);
}

// p must already hold planes for width x height: only bare pointers are passed on, so the
// conversion cannot see how large the vectors are.
int Convert(const Bytes& jpeg, Planes& p, int width, int height, int interlace = kInterlaceNone,
            std::pmr::memory_resource* pool = std::pmr::get_default_resource()) {
    return JpegToYuv420(jpeg.data(), jpeg.size(), interlace, kChroma420, width, height, p.y.data(), p.cb.data(),
                        p.cr.data(), pool);
}

// One-component frames have their own entry point; each of the two refuses the other's frames with
// -1, which the unsupported-frame cases below check.
int ConvertGrey(const Bytes& jpeg, Planes& p, int width, int height) {
    return JpegGrayToYuv420(jpeg.data(), jpeg.size(), kInterlaceNone, kChroma420, width, height, p.y.data(),
                            p.cb.data(), p.cr.data());
}

// An empty plane passes, so a test can leave planes out by giving {} for them, as the checks of
// luma or chroma alone do.
bool AllMarked(const Planes& p, uint8_t marker = 0xA5) {
    for (const Bytes* b : {&p.y, &p.cb, &p.cr})
        if (std::any_of(b->begin(), b->end(), [&](uint8_t v) { return v != marker; })) return false;
    return true;
}

// lumaH and lumaV must be the factors the frame was coded with. The decoded components are all at
// full size and no longer show them, and wrong factors would pick the wrong chroma samples.
Planes Expected(const Bytes& jpeg, int lumaH, int lumaV, int width, int height) {
    return vftest::ExpectedPlanes(vftest::DecodeComponents(jpeg), lumaH, lumaV, width, height);
}

// Compares the vectors in full. Bytes that the conversion leaves alone, such as the last column of
// a two-thirds picture 213 wide, must therefore still hold the marker that the expected planes
// hold there.
void ExpectPlanesEqual(const Planes& got, const Planes& want) {
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cb, want.cb);
    EXPECT_EQ(got.cr, want.cr);
}

// Counts what the conversion takes from the pool; the memory itself comes
// from the heap, so that the sanitizer sees every row.
class CountingPool : public std::pmr::memory_resource {
public:
    int allocations = 0;
    // Bytes taken and not yet returned. It comes back to 0 only if the sizes given on release add
    // up to those given on allocation.
    long outstanding = 0;

private:
    void* do_allocate(size_t bytes, size_t align) override {
        ++allocations;
        outstanding += static_cast<long>(bytes);
        return std::pmr::new_delete_resource()->allocate(bytes, align);
    }
    void do_deallocate(void* p, size_t bytes, size_t align) override {
        outstanding -= static_cast<long>(bytes);
        std::pmr::new_delete_resource()->deallocate(p, bytes, align);
    }
    // Equal only to itself, so no other resource counts as a fit place to return memory taken
    // here; that would leave outstanding wrong.
    bool do_is_equal(const memory_resource& o) const noexcept override { return this == &o; }
};

TEST(JpegToYuv420, CameraFramesConvertToTheirPlanes) {
    struct Case {
        const char* name;
        Bytes frame;
        Bytes reference;  // decoded for the expected planes
        int lumaH, lumaV;
        bool grey;
    } cases[] = {
        {"4:2:2", CameraFrame(vcam::ViewfinderFormat::Yuv422), CameraFrame(vcam::ViewfinderFormat::Yuv422), 2, 1,
         false},
        {"4:2:0", CameraFrame(vcam::ViewfinderFormat::Yuv420), CameraFrame(vcam::ViewfinderFormat::Yuv420), 2, 2,
         false},
        {"no Huffman tables", CameraFrame(vcam::ViewfinderFormat::Yuv422, 20, true),
         CameraFrame(vcam::ViewfinderFormat::Yuv422), 2, 1, false},
        {"grey", CameraFrame(vcam::ViewfinderFormat::Grey), CameraFrame(vcam::ViewfinderFormat::Grey), 1, 1, true},
    };
    // The frame without Huffman tables is compared with the planes of the same picture coded with
    // its tables, so supplying the standard ones must not change a single sample.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Planes p = vftest::MarkedPlanes(320, 240);
        ASSERT_EQ(c.grey ? ConvertGrey(c.frame, p, 320, 240) : Convert(c.frame, p, 320, 240), 0);
        ASSERT_EQ(p.y.size(), 76800u);
        ASSERT_EQ(p.cb.size(), 19200u);
        ExpectPlanesEqual(p, Expected(c.reference, c.lumaH, c.lumaV, 320, 240));
        // The yellow block of frame 20 around (90, 120).
        if (c.grey) {
            EXPECT_NEAR(p.y[120 * 320 + 90], 225, 4);
        } else {
            // Full-range YCbCr of pure yellow (255, 255, 0): Y is 0.299 * 255 + 0.587 * 255, about
            // 226, Cb falls to about 0 and Cr is about 149. The chroma position (45, 60) is (90,
            // 120) halved.
            EXPECT_NEAR(p.y[120 * 320 + 90], 226, 4);
            EXPECT_NEAR(p.cb[60 * 160 + 45], 0, 4);
            EXPECT_NEAR(p.cr[60 * 160 + 45], 149, 4);
        }
    }
}

TEST(JpegToYuv420, OtherSamplingsAndSizesStayInsideThePlanes) {
    // Planes are sized exactly; sizes that are not whole MCUs leave part of
    // the last MCU row and column outside the picture.
    struct Case {
        int w, h, lumaH, lumaV;
    } cases[] = {{100, 64, 1, 1}, {36, 48, 1, 2}, {320, 100, 2, 2}, {62, 37, 2, 1}, {63, 41, 2, 2}, {16, 16, 2, 1}};
    // For example, 62 x 37 with 2x1 luma is coded in MCUs of 16 x 8, so libjpeg decodes 64 x 40
    // samples; the two spare columns and three spare rows must not reach the planes. The odd width
    // 63 also makes chroma rows start at uneven distances.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " luma " << c.lumaH << "x" << c.lumaV);
        const Bytes frame = vftest::EncodeFrame(c.w, c.h, c.lumaH, c.lumaV);
        Planes p = vftest::MarkedPlanes(c.w, c.h);
        ASSERT_EQ(Convert(frame, p, c.w, c.h), 0);
        ExpectPlanesEqual(p, Expected(frame, c.lumaH, c.lumaV, c.w, c.h));
    }
}

TEST(JpegToYuv420, NarrowerPicturesCropOrReduce) {
    const Bytes frame = CameraFrame(vcam::ViewfinderFormat::Yuv422);
    // The same widths are run on a frame whose chroma is as wide as its luma, because there the
    // chroma has to be halved before it is cropped or reduced along with the luma.
    const Bytes s444 = vftest::EncodeFrame(320, 240, 1, 1);
    // copy with a centred crop, two-thirds, halving of the whole width,
    // halving of a centred crop, the smallest picture; chroma stays aligned
    // with luma also when it comes at full width
    for (int lumaH : {2, 1})
        for (int width : {300, 213, 160, 100, 2}) {
            SCOPED_TRACE(testing::Message() << "luma " << lumaH << "x1, width " << width);
            Planes p = vftest::MarkedPlanes(width, 240);
            ASSERT_EQ(Convert(lumaH == 2 ? frame : s444, p, width, 240), 0);
            ExpectPlanesEqual(p, Expected(lumaH == 2 ? frame : s444, lumaH, 1, width, 240));
        }
    // Two-thirds takes two output pixels from every three source pixels.
    Planes p = vftest::MarkedPlanes(213, 240);
    ASSERT_EQ(Convert(frame, p, 213, 240), 0);
    // Checks the weights directly on the decoded samples, without ExpectedPlanes. Outputs 10 and
    // 11 are the sixth pair and come from source samples 15, 16 and 17; each outer sample counts
    // twice and the middle one once.
    const vftest::Components ref = vftest::DecodeComponents(frame);
    EXPECT_EQ(p.y[10], (2 * ref.c[0][15] + ref.c[0][16]) / 3);
    EXPECT_EQ(p.y[11], (2 * ref.c[0][17] + ref.c[0][16]) / 3);
}

TEST(JpegToYuv420, UnsupportedFramesAndGeometriesFailWithoutWriting) {
    const Bytes colour = CameraFrame(vcam::ViewfinderFormat::Yuv422);
    const Bytes grey = CameraFrame(vcam::ViewfinderFormat::Grey);
    struct Case {
        const char* name;
        const Bytes& frame;
        int width, height, interlace;
        bool greyCall;
    } cases[] = {
        {"height neither the frame's nor twice it", colour, 320, 200, 0, false},
        {"wider than the frame", colour, 400, 240, 0, false},
        {"halving would need more than the frame", colour, 200, 240, 0, false},
        {"no width", colour, 0, 240, 0, false},
        {"negative width", colour, -320, 240, 0, false},
        {"no height", colour, 320, 0, 0, false},
        {"two fields without a field order", colour, 320, 480, 0, false},
        {"two fields, unknown field order", colour, 320, 480, 3, false},
        {"grey call on a colour frame", colour, 320, 240, 0, true},
        {"colour call on a grey frame", grey, 320, 240, 0, false},
    };
    // Width 200 is below 213, two-thirds of 320, so it would have to be halved from 400 columns,
    // and the frame has 320. A height of 480 is twice the frame's and asks for two fields, which
    // needs one of the two known field orders.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than the picture in any case here, so a stray write would land in memory that
        // AllMarked looks at.
        Planes p = vftest::MarkedPlanes(640, 480);
        const int r = c.greyCall ? JpegGrayToYuv420(c.frame.data(), c.frame.size(), c.interlace, kChroma420, c.width,
                                                    c.height, p.y.data(), p.cb.data(), p.cr.data())
                                 : Convert(c.frame, p, c.width, c.height, c.interlace);
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(AllMarked(p));
    }
    // Luma sampled 4x1 against its chroma: not a layout the rows take.
    const Bytes s411 = vftest::EncodeFrame(64, 32, 4, 1);
    // EncodeFrame returns nothing when libjpeg fails, and an empty frame is refused with -1 too.
    // Without this check the test could pass without ever trying the 4x1 layout.
    ASSERT_FALSE(s411.empty());
    Planes p = vftest::MarkedPlanes(64, 32);
    EXPECT_EQ(Convert(s411, p, 64, 32), -1);
    EXPECT_TRUE(AllMarked(p));
}

TEST(JpegToYuv420, TwoImagesWeaveIntoOnePicture) {
    const Bytes a = CameraFrame(vcam::ViewfinderFormat::Yuv422, 30);
    const Bytes b = CameraFrame(vcam::ViewfinderFormat::Yuv422, 31);
    Bytes stream = a;
    stream.insert(stream.end(), {0xFF, 0xFF, 0xFF});  // fill bytes between the images
    stream.insert(stream.end(), b.begin(), b.end());
    // Each image is a field of 240 rows with planes of its own, so the woven picture can be
    // checked row by row against two separate conversions.
    const Planes pa = Expected(a, 2, 1, 320, 240), pb = Expected(b, 2, 1, 320, 240);

    for (int interlace : {kInterlaceTopFirst, kInterlaceBottomFirst}) {
        SCOPED_TRACE(interlace);
        Planes p = vftest::MarkedPlanes(320, 480);
        ASSERT_EQ(Convert(stream, p, 320, 480, interlace), 0);
        // The field order says which rows the first image in the stream gets: the even ones with
        // top first, the odd ones with bottom first.
        const Planes& even = interlace == kInterlaceTopFirst ? pa : pb;
        const Planes& odd = interlace == kInterlaceTopFirst ? pb : pa;
        // Picture row r comes from row r / 2 of its field: row 5 is row 2 of the odd field, which
        // starts at byte 640 of that field's luma.
        for (int row = 0; row < 480; ++row) {
            const Planes& src = row % 2 == 0 ? even : odd;
            ASSERT_TRUE(
                std::equal(p.y.begin() + row * 320, p.y.begin() + row * 320 + 320, src.y.begin() + row / 2 * 320))
                << "luma row " << row;
        }
        // Chroma is woven by its own row numbers: each field brings 120 rows of 160 samples, and
        // these alternate in the same order as the luma rows.
        for (int row = 0; row < 240; ++row) {
            const Planes& src = row % 2 == 0 ? even : odd;
            ASSERT_TRUE(
                std::equal(p.cr.begin() + row * 160, p.cr.begin() + row * 160 + 160, src.cr.begin() + row / 2 * 160))
                << "chroma row " << row;
        }
    }

    // The second image must match the first: another size, or none at all.
    Bytes mixed = a;
    // Same height and sampling as the first image, so the width of 160 is the only thing to
    // refuse.
    const Bytes small = vftest::EncodeFrame(160, 240, 2, 1);
    mixed.insert(mixed.end(), small.begin(), small.end());
    Planes p = vftest::MarkedPlanes(320, 480);
    EXPECT_EQ(Convert(mixed, p, 320, 480, kInterlaceTopFirst), -1);
    EXPECT_EQ(Convert(a, p, 320, 480, kInterlaceTopFirst), -1);
}

TEST(JpegToYuv420, FullWidthChromaRowsAreAlwaysGivenBack) {
    const Bytes s444 = vftest::EncodeFrame(100, 64, 1, 1);
    Bytes twice = s444;
    twice.insert(twice.end(), s444.begin(), s444.end());
    Bytes mismatched = s444;
    const Bytes other = vftest::EncodeFrame(100, 64, 2, 1);
    mismatched.insert(mismatched.end(), other.begin(), other.end());
    struct Case {
        const char* name;
        const Bytes& frame;
        int height;
        int result;
        bool allocates;
    } cases[] = {
        {"converted", s444, 64, 0, true},
        {"two fields", twice, 128, 0, true},
        {"second image missing (libjpeg error)", s444, 128, -1, true},
        {"second image of other sampling", mismatched, 128, -1, true},
        {"height not a multiple of 8", s444, 60, -1, false},
    };
    // Frames with full-width chroma need rows from the pool to hold it before it is halved. The
    // field order is passed in every case but matters only at height 128, twice the frame's 64.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingPool pool;
        Planes p = vftest::MarkedPlanes(100, c.height);
        EXPECT_EQ(Convert(c.frame, p, 100, c.height, kInterlaceTopFirst, &pool), c.result);
        // The height of 60 is refused before any row is taken. Both failures at the second image
        // come after rows were taken, so a count above zero with nothing outstanding shows that
        // the error paths give them back too.
        EXPECT_EQ(pool.allocations > 0, c.allocates);
        EXPECT_EQ(pool.outstanding, 0);
    }
    // 4:2:x frames need none.
    CountingPool pool;
    Planes p = vftest::MarkedPlanes(320, 240);
    EXPECT_EQ(Convert(CameraFrame(vcam::ViewfinderFormat::Yuv422), p, 320, 240, kInterlaceNone, &pool), 0);
    EXPECT_EQ(pool.allocations, 0);
}

TEST(JpegToYuv420, DamagedFramesFailCleanlyOrConvertWhatTheyHold) {
    // A cut frame ends with an end-of-image marker; its top rows are those of
    // the whole frame.
    const Bytes whole = CameraFrame(vcam::ViewfinderFormat::Yuv422, 3);
    Planes full = vftest::MarkedPlanes(320, 240), part = vftest::MarkedPlanes(320, 240);
    ASSERT_EQ(Convert(whole, full, 320, 240), 0);
    // A cut frame counts as converted: the result is 0 although the lower part of the picture is
    // missing.
    ASSERT_EQ(Convert(CameraFrame(vcam::ViewfinderFormat::Yuv422, 3, false, true), part, 320, 240), 0);
    EXPECT_TRUE(std::equal(part.y.begin(), part.y.begin() + 64 * 320, full.y.begin()));

    Planes p = vftest::MarkedPlanes(320, 240);
    EXPECT_EQ(Convert(Bytes{}, p, 320, 240), -1);
    // A start-of-image marker followed directly by end-of-image: well-formed markers, but no
    // picture between them.
    EXPECT_EQ(Convert(Bytes{0xFF, 0xD8, 0xFF, 0xD9}, p, 320, 240), -1);
    EXPECT_TRUE(AllMarked(p));
    // The result is left open, since libjpeg may decode garbled data with no more than warnings.
    // What counts is that no write leaves the planes.
    Convert(CameraFrame(vcam::ViewfinderFormat::Yuv420, 3, false, false, true), p, 320, 240);

    // Every cut through the headers, and each header byte set to 0x00 and
    // 0xFF: 0 or -1, never a write outside the exactly sized planes.
    for (const Bytes& frame :
         {whole, CameraFrame(vcam::ViewfinderFormat::Yuv420, 4, true), CameraFrame(vcam::ViewfinderFormat::Grey, 4)}) {
        // Every length up to 700 bytes, then steps of 211, which keeps the run short while still
        // cutting the coded data in many places.
        for (size_t cut = 0; cut < frame.size(); cut += cut < 700 ? 1 : 211) {
            Bytes b(frame.begin(), frame.begin() + static_cast<long>(cut));
            const int r = Convert(b, p, 320, 240);
            EXPECT_TRUE(r == 0 || r == -1);
            ConvertGrey(b, p, 320, 240);
        }
        // Starts at 2 to keep the start-of-image marker, without which parsing would end at once.
        // A changed byte may alter the frame's own size or sampling while the planes stay at 320 x
        // 240.
        for (size_t i = 2; i < 700 && i < frame.size(); ++i)
            for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}}) {
                Bytes b = frame;
                b[i] = v;
                Convert(b, p, 320, 240);
                ConvertGrey(b, p, 320, 240);
            }
    }
}

TEST(ScaleToStudioRange, MapsFullRangeOntoStudioRange) {
    struct Case {
        uint8_t in, luma, chroma;
    } cases[] = {{0, 16, 16}, {1, 16, 16}, {127, 125, 127}, {128, 125, 128}, {255, 235, 240}};
    // The quotient is cut, not rounded: luma 128 gives 16 + 219 * 128 / 255 = 16 + 109 = 125, the
    // same as 127, and an input of 1 still gives 16.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.in));
        Planes p = vftest::MarkedPlanes(4, 2, c.in);
        ScaleToStudioRange(4, 2, p.y.data(), p.cb.data(), p.cr.data());
        EXPECT_TRUE(AllMarked({p.y, {}, {}}, c.luma));
        EXPECT_TRUE(AllMarked({{}, p.cb, p.cr}, c.chroma));
    }
    // Every byte value, in whole blocks and in the tail, against the exact
    // quotient; the multiply-and-shift factors give the same for all of them.
    for (unsigned v = 0; v < 256; ++v) {
        ASSERT_EQ(16 + 219 * v / 255, 16 + ((v * kStudioLumaFactor) >> 14)) << v;
        ASSERT_EQ(16 + 224 * v / 255, 16 + ((v * kStudioChromaFactor) >> 15)) << v;
    }
    // 258 is two more than 256, and the 129 chroma samples one more than 128, so blocks of 16 or
    // 32 leave a tail. Luma runs through all byte values twice; cb takes the even values and cr
    // the odd ones, which together cover all 256.
    Planes all = vftest::MarkedPlanes(258, 2);
    for (size_t i = 0; i < all.y.size(); ++i) all.y[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < all.cb.size(); ++i) {
        all.cb[i] = static_cast<uint8_t>(2 * i);
        all.cr[i] = static_cast<uint8_t>(2 * i + 1);
    }
    // The rescale works in place, so the inputs have to be kept for the comparison.
    const Planes before = all;
    ScaleToStudioRange(258, 2, all.y.data(), all.cb.data(), all.cr.data());
    for (size_t i = 0; i < all.y.size(); ++i) ASSERT_EQ(16 + 219 * before.y[i] / 255, all.y[i]) << i;
    for (size_t i = 0; i < all.cb.size(); ++i) {
        ASSERT_EQ(16 + 224 * before.cb[i] / 255, all.cb[i]) << i;
        ASSERT_EQ(16 + 224 * before.cr[i] / 255, all.cr[i]) << i;
    }
    // Chroma row j starts at (j * width) / 2 and holds width / 2 samples: with
    // an odd width the plane's last byte is no sample.
    Planes odd = vftest::MarkedPlanes(5, 4, 255);
    // The chroma planes have 5 * 4 / 4 = 5 bytes. Row 0 starts at 0 and row 1 at 5 / 2 = 2, two
    // samples each, so bytes 0 to 3 go from 255 to 240 and byte 4 stays at 255.
    ScaleToStudioRange(5, 4, odd.y.data(), odd.cb.data(), odd.cr.data());
    EXPECT_EQ(odd.cb, (Bytes{240, 240, 240, 240, 255}));
}

// The studio-range conversions rescale each row as they write it: the same
// planes as the plain conversion followed by ScaleToStudioRange, for every
// path through the conversion.
TEST(JpegToStudioYuv420, EqualsTheConversionFollowedByTheRescale) {
    const Bytes a = CameraFrame(vcam::ViewfinderFormat::Yuv422, 30);
    Bytes twoImages = a;
    const Bytes b = CameraFrame(vcam::ViewfinderFormat::Yuv422, 31);
    twoImages.insert(twoImages.end(), b.begin(), b.end());
    struct Case {
        const char* name;
        Bytes frame;
        int width, height, interlace;
        bool grey;
    } cases[] = {
        {"camera 4:2:2", a, 320, 240, kInterlaceNone, false},
        {"camera 4:2:0", CameraFrame(vcam::ViewfinderFormat::Yuv420), 320, 240, kInterlaceNone, false},
        {"camera grey", CameraFrame(vcam::ViewfinderFormat::Grey), 320, 240, kInterlaceNone, true},
        {"noisy 4:2:2", vftest::EncodeFrame(320, 240, 2, 1, false, 95, true), 320, 240, kInterlaceNone, false},
        {"noisy 4:2:0", vftest::EncodeFrame(320, 240, 2, 2, false, 95, true), 320, 240, kInterlaceNone, false},
        {"noisy 4:4:4", vftest::EncodeFrame(320, 240, 1, 1, false, 95, true), 320, 240, kInterlaceNone, false},
        {"noisy grey", vftest::EncodeFrame(320, 240, 1, 1, true, 95, true), 320, 240, kInterlaceNone, true},
        {"odd size", vftest::EncodeFrame(63, 41, 2, 2, false, 95, true), 63, 41, kInterlaceNone, false},
        {"unaligned width", vftest::EncodeFrame(62, 37, 2, 1, false, 95, true), 62, 37, kInterlaceNone, false},
        {"crop", a, 300, 240, kInterlaceNone, false},
        {"two-thirds", a, 213, 240, kInterlaceNone, false},
        {"halved", a, 100, 240, kInterlaceNone, false},
        {"two fields", twoImages, 320, 480, kInterlaceBottomFirst, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sets start with the same marker, because the comparison also covers bytes that the
        // conversion does not write, such as the last luma column at width 213.
        Planes want = vftest::MarkedPlanes(c.width, c.height);
        Planes got = vftest::MarkedPlanes(c.width, c.height);
        if (c.grey) {
            ASSERT_EQ(JpegGrayToYuv420(c.frame.data(), c.frame.size(), c.interlace, kChroma420, c.width, c.height,
                                       want.y.data(), want.cb.data(), want.cr.data()),
                      0);
            ASSERT_EQ(JpegGrayToStudioYuv420(c.frame.data(), c.frame.size(), c.interlace, kChroma420, c.width, c.height,
                                             got.y.data(), got.cb.data(), got.cr.data()),
                      0);
        } else {
            ASSERT_EQ(Convert(c.frame, want, c.width, c.height, c.interlace), 0);
            ASSERT_EQ(JpegToStudioYuv420(c.frame.data(), c.frame.size(), c.interlace, kChroma420, c.width, c.height,
                                         got.y.data(), got.cb.data(), got.cr.data()),
                      0);
        }
        // Applied to the plain planes only; got must already be in studio range, and a second pass
        // would shrink its range again.
        ScaleToStudioRange(c.width, c.height, want.y.data(), want.cb.data(), want.cr.data());
        ExpectPlanesEqual(got, want);
    }
    // The noise comes near both ends of the range, where a rounding or an
    // overflow would show.
    Planes noisy = vftest::MarkedPlanes(320, 240);
    const Bytes frame = vftest::EncodeFrame(320, 240, 2, 1, false, 95, true);
    ASSERT_EQ(Convert(frame, noisy, 320, 240), 0);
    ExpectPlanesEqual(noisy, Expected(frame, 2, 1, 320, 240));
    // Checks the test data itself. If the encoded noise no longer reached these values, the noisy
    // cases above would still pass but would no longer try the ends of the range.
    EXPECT_LE(*std::min_element(noisy.cb.begin(), noisy.cb.end()), 16);
    EXPECT_GE(*std::max_element(noisy.cb.begin(), noisy.cb.end()), 240);
}

// Holds a recorder together with the memory it points into. A test calls Load first: it decodes
// the frame, which fills in the recorder's geometry, and then attaches marked planes of that size
// for ConvertFrame.
class ConvertFrameTest : public ::testing::Test {
protected:
    void Load(const Bytes& jpeg) {
        // Copied into the fixture because the recorder keeps only a pointer, and the tests pass
        // temporaries.
        frame = jpeg;
        // Comes before the assignments, since it resets the size, the picture buffer and the plane
        // pointers.
        InitVideoRecorder(&rec);
        rec.frameData = frame.data();
        rec.frameSize = static_cast<uint32_t>(frame.size());
        rec.pictureBuffer = picture.data();
        rec.pictureBufferSize = static_cast<uint32_t>(picture.size());
        ASSERT_TRUE(DecodeFrame(&rec));
        // Has to follow DecodeFrame, which sets width and height; before it both are 0 and the
        // planes would be empty.
        planes = vftest::MarkedPlanes(rec.width, rec.height);
        rec.planes[kPlaneY] = planes.y.data();
        rec.planes[kPlaneCb] = planes.cb.data();
        rec.planes[kPlaneCr] = planes.cr.data();
        rec.planeWidth = rec.width;
        rec.planeHeight = rec.height;
    }
    // Takes its argument by value, so the caller's planes stay in full range. The size is fixed at
    // 320 x 240, that of the camera frames loaded here.
    static Planes Scaled(Planes p) {
        ScaleToStudioRange(320, 240, p.y.data(), p.cb.data(), p.cr.data());
        return p;
    }

    Bytes frame;
    Bytes picture = Bytes(kDecodeBufferSize);
    VideoRecorder rec;
    Planes planes;
};

TEST_F(ConvertFrameTest, FillsThePlanesInStudioRange) {
    Load(CameraFrame(vcam::ViewfinderFormat::Yuv420));
    ASSERT_EQ(ConvertFrame(&rec), 0);
    ExpectPlanesEqual(planes, Scaled(Expected(frame, 2, 2, 320, 240)));
    EXPECT_GE(*std::min_element(planes.y.begin(), planes.y.end()), 16);
    EXPECT_LE(*std::max_element(planes.y.begin(), planes.y.end()), 235);
    EXPECT_LE(*std::max_element(planes.cr.begin(), planes.cr.end()), 240);

    // Interlace modes matter only when frames are not taken as one picture;
    // a frame of the planes' own height is one field either way.
    rec.onePicture = 0;
    rec.interlaceMode = 2;
    // Converts into planes that already hold studio-range samples. The result must be the same as
    // before, so each call has to start from the JPEG data and not rescale what the planes hold.
    ASSERT_EQ(ConvertFrame(&rec), 0);
    ExpectPlanesEqual(planes, Scaled(Expected(frame, 2, 2, 320, 240)));

    // With the flag off the planes get the conversion's own full-range samples, without the
    // rescale.
    rec.studioRange = false;
    ASSERT_EQ(ConvertFrame(&rec), 0);
    ExpectPlanesEqual(planes, Expected(frame, 2, 2, 320, 240));
}

TEST_F(ConvertFrameTest, GreyFrameGetsNeutralChroma) {
    Load(CameraFrame(vcam::ViewfinderFormat::Grey));
    // ConvertFrame has to take the grey conversion here, as the colour one refuses such a frame.
    // The neutral 127 survives the rescale: 16 + 224 * 127 / 255 = 16 + 111 = 127.
    ASSERT_EQ(ConvertFrame(&rec), 0);
    EXPECT_TRUE(AllMarked({{}, planes.cb, planes.cr}, 127));
    ExpectPlanesEqual(planes, Scaled(Expected(frame, 1, 1, 320, 240)));
}

TEST_F(ConvertFrameTest, NothingConvertedLeavesThePlanesAlone) {
    Load(CameraFrame(vcam::ViewfinderFormat::Yuv422));
    struct Case {
        const char* name;
        void (*spoil)(VideoRecorder&);
    } cases[] = {
        {"unknown interlace mode", [](VideoRecorder& r) { r.onePicture = 0, r.interlaceMode = 5; }},
        {"planes of another size", [](VideoRecorder& r) { r.planeWidth = 160; }},
        {"frame size changed", [](VideoRecorder& r) { r.width = 640, r.height = 480; }},
        {"no planes", [](VideoRecorder& r) { r.planes[kPlaneCr] = nullptr; }},
        {"no frame", [](VideoRecorder& r) { r.frameData = nullptr; }},
        {"frame that fails", [](VideoRecorder& r) { r.frameSize = 100; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils a fresh copy, so no fault carries over into the next. The copy still
        // points at the fixture's planes, which is why a write through it would show there.
        VideoRecorder spoilt = rec;
        c.spoil(spoilt);
        EXPECT_EQ(ConvertFrame(&spoilt), -1);
        // A rescale after a failed conversion would show as well: the luma marker 165 would turn
        // into 16 + 219 * 165 / 255 = 157.
        EXPECT_TRUE(AllMarked(planes));  // in particular not rescaled
    }
}

// jpeg_read_header on the frame; the caller destroys the decompressor.
struct Header {
    // jpeg_mem_src keeps a pointer and copies nothing, so a frame passed as a temporary is gone
    // once the constructor is done; use only what jpeg_read_header has already stored. The default
    // error handler ends the process on a fatal error, so the header must be intact.
    explicit Header(const Bytes& jpeg) {
        info.err = jpeg_std_error(&err);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&info, TRUE);
    }
    // Releases the Huffman tables along with the decompressor, so table pointers taken from info
    // are valid only while the Header lives.
    ~Header() { jpeg_destroy_decompress(&info); }
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
};

TEST(EnsureHuffmanTables, InstallsTheStandardTablesOnlyIntoABareFrame) {
    Header bare(CameraFrame(vcam::ViewfinderFormat::Yuv422, 1, true));
    EnsureHuffmanTables(&bare.info);
    JHUFF_TBL* dc0 = bare.info.dc_huff_tbl_ptrs[0];
    ASSERT_TRUE(dc0 && bare.info.dc_huff_tbl_ptrs[1] && bare.info.ac_huff_tbl_ptrs[0] && bare.info.ac_huff_tbl_ptrs[1]);
    // bits[k] is the number of codes k bits long and bits[0] is unused: one code of 2 bits, five
    // of 3 and one each of 4 to 9 make the 12 DC categories.
    const UINT8 dcLuminanceBits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(dcLuminanceBits, dcLuminanceBits + 17, dc0->bits));
    // 0x77 is the number of 16-bit codes in the standard chrominance AC table. The luminance one
    // has 0x7D, so tables swapped between the two slots would show.
    EXPECT_EQ(bare.info.ac_huff_tbl_ptrs[1]->bits[16], 0x77);

    // A grey frame brings DC 0 and AC 0 only; nothing is added to them.
    Header own(CameraFrame(vcam::ViewfinderFormat::Grey, 1));
    ASSERT_NE(own.info.dc_huff_tbl_ptrs[0], nullptr);
    // Saves all four slots, empty ones included: a frame that brings any table of its own must
    // come out with the same pointers, and its gaps must not be filled.
    JHUFF_TBL* before[4] = {own.info.dc_huff_tbl_ptrs[0], own.info.dc_huff_tbl_ptrs[1], own.info.ac_huff_tbl_ptrs[0],
                            own.info.ac_huff_tbl_ptrs[1]};
    EnsureHuffmanTables(&own.info);
    EXPECT_EQ(own.info.dc_huff_tbl_ptrs[0], before[0]);
    EXPECT_EQ(own.info.dc_huff_tbl_ptrs[1], before[1]);
    EXPECT_EQ(own.info.ac_huff_tbl_ptrs[0], before[2]);
    EXPECT_EQ(own.info.ac_huff_tbl_ptrs[1], before[3]);
}

}  // namespace
