// SPDX-License-Identifier: GPL-3.0-or-later
// Capture pictures: exact sizes by padding, still decodable JPEGs.

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <map>

#include <jpeglib.h>

#include "vcam/jpeg_chart.h"

namespace {

// mgr must stay the first member: libjpeg hands back only a pointer to it, and the error handler
// casts that pointer to the whole Jump.
struct Jump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// Width and height of a decoded JPEG, or 0 x 0 when libjpeg gives up. Its
// warnings (a restart marker out of order is only one) go to *warnings.
std::pair<int, int> Decode(const std::vector<uint8_t>& jpeg, int* warnings = nullptr) {
    jpeg_decompress_struct info{};
    Jump err{};
    info.err = jpeg_std_error(&err.mgr);
    // libjpeg expects error_exit not to return, and its default ends the process. Jumping back to
    // the setjmp below turns a broken picture into a 0 x 0 result.
    err.mgr.error_exit = [](j_common_ptr i) { longjmp(reinterpret_cast<Jump*>(i->err)->jump, 1); };
    // Negative levels are warnings. They are counted instead of printed, and trace messages are
    // dropped.
    err.mgr.emit_message = [](j_common_ptr i, int level) {
        if (level < 0) ++i->err->num_warnings;
    };
    // Must be set before the first libjpeg call that can fail. It returns 0 at first and 1 after
    // an error. On that path *warnings is left as the caller set it.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return {0, 0};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<uint8_t> row(info.output_width * info.output_components);
    // Each call moves output_scanline on. All rows are decoded, since damage may show up only in
    // the late ones and jpeg_finish_decompress raises an error if rows are left.
    while (info.output_scanline < info.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&info, &r, 1);
    }
    const std::pair<int, int> size{static_cast<int>(info.output_width), static_cast<int>(info.output_height)};
    jpeg_finish_decompress(&info);
    // Read after the finish call, so that warnings about the end of the data count too.
    if (warnings) *warnings = static_cast<int>(err.mgr.num_warnings);
    jpeg_destroy_decompress(&info);
    return size;
}

TEST(TestChart, PaddedToExactSizesAndStillDecodes) {
    const size_t natural = vcam::MakeTestChart(1, 640, 480).size();
    // Gaps that need one comment segment, several, and a remainder below
    // a segment's own overhead.
    for (size_t size : {natural, natural + 1, natural + 3, natural + 4, natural + 65537, natural + 65538,
                        natural + 65539, natural + 65541, size_t(3) << 20}) {
        SCOPED_TRACE(size);
        // A comment segment costs 4 bytes for marker and length and can be 65537 bytes long in
        // total. A gap of 4 is thus one empty segment, 65537 one full segment, 65538 leaves a
        // single byte over, and 65541 fits a full one plus an empty one.
        const std::vector<uint8_t> jpeg = vcam::MakeTestChartOfSize(1, 640, 480, size);
        ASSERT_EQ(jpeg.size(), size);
        EXPECT_EQ(Decode(jpeg), std::make_pair(640, 480));
    }
    EXPECT_TRUE(vcam::MakeTestChartOfSize(1, 640, 480, 0).empty());
    EXPECT_EQ(vcam::MakeTestChartOfSize(1, 640, 480, 3000).size(), 3000u);  // from the small chart
    // Ten bytes can't hold a picture, so only the length is checked here.
    EXPECT_EQ(vcam::MakeTestChartOfSize(1, 640, 480, 10).size(), 10u);
    EXPECT_NE(vcam::MakeTestChart(1, 640, 480), vcam::MakeTestChart(2, 640, 480));
}

TEST(CapturePicture, SplicedShotsDecodeCleanlyAndCarryExif) {
    vcam::PictureStamp stamp;
    stamp.time = 1767225600 + 3661;  // 2026-01-01 01:01:01 UTC
    // A camera size, a small one that still splices, one too small to.
    for (auto [w, h] : {std::pair(2048, 1536), std::pair(64, 48), std::pair(16, 16)}) {
        SCOPED_TRACE(w);
        const std::vector<uint8_t> a = vcam::MakeCapturePicture(1, w, h, stamp);
        const std::vector<uint8_t> b = vcam::MakeCapturePicture(2, w, h, stamp);
        EXPECT_NE(a, b);
        for (const auto* j : {&a, &b}) {
            // Decode doesn't touch the count when it fails, so starting at -1 keeps a failure from
            // looking like zero warnings.
            int warnings = -1;
            EXPECT_EQ(Decode(*j, &warnings), std::make_pair(w, h));
            EXPECT_EQ(warnings, 0);
            ASSERT_GT(j->size(), 64u);
            EXPECT_EQ((*j)[3], 0xE1);  // APP1 straight after SOI
            const std::string head(j->begin(), j->begin() + 200);
            // The length is given because the text holds two NUL bytes, at which a plain C string
            // would end.
            EXPECT_EQ(head.substr(6, 6), std::string("Exif\0\0", 6));
            EXPECT_NE(head.find("Canon Virtual Camera"), std::string::npos);
            EXPECT_NE(head.find("2026:01:01 01:01:01"), std::string::npos);
        }
    }
    EXPECT_GT(vcam::MakeCapturePicture(1, 2048, 1536, stamp).size(), size_t(2) << 20);  // like a camera's

    const size_t natural = vcam::MakeCapturePicture(3, 320, 240, stamp).size();
    // The gap of 70000 is more than one comment segment can fill, so the padding has to be split.
    for (size_t size : {natural, natural + 4, natural + 70000, size_t(5) << 20}) {
        const std::vector<uint8_t> j = vcam::MakeCapturePictureOfSize(3, 320, 240, stamp, size);
        ASSERT_EQ(j.size(), size);
        int warnings = -1;
        EXPECT_EQ(Decode(j, &warnings), std::make_pair(320, 240));
        EXPECT_EQ(warnings, 0);
        // The padding must not push the EXIF segment from its place right behind SOI.
        EXPECT_EQ(j[3], 0xE1);
    }
    EXPECT_EQ(vcam::MakeCapturePictureOfSize(3, 320, 240, stamp, natural - 1).size(), natural - 1);  // the small chart
}

TEST(ViewfinderFrame, DamagedFramesAreDamaged) {
    vcam::CameraOptions o;
    EXPECT_EQ(Decode(vcam::MakeViewfinderFrame(7, o)), std::make_pair(320, 240));
    o.viewfinder_no_huffman = true;
    EXPECT_EQ(Decode(vcam::MakeViewfinderFrame(7, o)), std::make_pair(320, 240));  // standard tables stand in
    // Clears the Huffman flag, so the next frame has just one kind of damage.
    o = {};
    o.viewfinder_truncated = true;
    const std::vector<uint8_t> cut = vcam::MakeViewfinderFrame(7, o);
    // A whole JPEG ends with the EOI marker FF D9, and the cut frame must not.
    EXPECT_FALSE(cut[cut.size() - 2] == 0xFF && cut.back() == 0xD9);
}

// The EXIF tags a viewer reads: IFD0's Orientation (a SHORT), the EXIF
// IFD's pixel size; each IFD's tags ascending. Tag to value.
std::map<uint16_t, uint32_t> ExifTags(const std::vector<uint8_t>& j) {
    std::map<uint16_t, uint32_t> tags;
    const size_t tiff = 12;  // SOI, APP1 marker and length, "Exif\0\0"
    // Offsets inside EXIF count from the TIFF header, not from the start of the file, so le(4, 4)
    // reads the file's bytes 16 to 19, the position of the first IFD.
    auto le = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(j.at(tiff + at + i)) << (8 * i);
        return v;
    };
    EXPECT_EQ(le(0, 2), 0x4949u);  // "II"
    // Visits IFD0 and then the EXIF IFD that it points to. A missing pointer leaves ifd at 0 and
    // ends the loop, and the depth limit stops a chain that points back to itself.
    for (size_t ifd = le(4, 4), depth = 0; ifd && depth < 2; ++depth) {
        const uint32_t n = le(ifd, 2);
        size_t next = 0;
        uint16_t last = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // An IFD is a 2-byte entry count followed by 12-byte entries: tag, type, count and
            // value. With the IFD at 8, entry 1 starts at 8 + 2 + 12 = 22.
            const size_t e = ifd + 2 + 12 * i;
            const uint16_t tag = static_cast<uint16_t>(le(e, 2)), type = static_cast<uint16_t>(le(e + 2, 2));
            // Strictly greater, so a repeated tag fails too. The comparison starts afresh with
            // each IFD.
            EXPECT_GT(tag, last);
            last = tag;
            // A SHORT fills just the first two bytes of the 4-byte value field, while a LONG fills
            // all four. Other types are left out of the map.
            if (type == 3) tags[tag] = le(e + 8, 2);
            if (type == 4) tags[tag] = le(e + 8, 4);
            if (tag == 0x8769) next = le(e + 8, 4);
        }
        ifd = next;
    }
    return tags;
}

TEST(CapturePicture, ExifNamesOrientationAndPixelSize) {
    struct Row {
        int w, h;
        uint16_t orientation;
    };
    for (Row r : {Row{2048, 1536, 1}, Row{1536, 2048, 1}, Row{2048, 1536, 6}, Row{64, 48, 8}}) {
        // Joins width and orientation, so that the two rows of width 2048 show up as 20481 and
        // 20486.
        SCOPED_TRACE(r.w * 10 + r.orientation);
        vcam::PictureStamp stamp;
        stamp.orientation = r.orientation;
        std::map<uint16_t, uint32_t> tags = ExifTags(vcam::MakeCapturePicture(1, r.w, r.h, stamp));
        // A tag that wasn't found reads as 0 from the map, which matches none of the expected
        // values and so fails the check.
        EXPECT_EQ(tags[0x0112], r.orientation);
        EXPECT_EQ(tags[0xA002], static_cast<uint32_t>(r.w));
        EXPECT_EQ(tags[0xA003], static_cast<uint32_t>(r.h));
    }
    vcam::PictureStamp stamp;
    // Padding to a fixed size must keep the EXIF data, with the stamp's default orientation of 1.
    EXPECT_EQ(ExifTags(vcam::MakeCapturePictureOfSize(1, 320, 240, stamp, 200000))[0x0112], 1u);
}

}  // namespace
