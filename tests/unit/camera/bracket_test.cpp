// SPDX-License-Identifier: GPL-3.0-or-later
// Exposure bracketing on the virtual camera: each picture at its value of
// the camera's own list, the original value written back, also after a
// failure, and refusals before anything is taken.

#include "core/camera/bracket.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/camera/camera_ops.h"
#include "core/camera/download.h"
#include "core/camera/shooting_mode.h"
#include "core/usb/camera_session.h"
#include "camera_test_util.h"
#include "log_capture.h"
#include "vcam_session.h"

namespace {

using camtest::Commands;

// The virtual camera lists 0x08 (+2) ... 0x18 (0) ... 0x28 (-2) in 1/3 steps.

// The camera's value as each picture's download starts.
struct ValueAtPicture : PictureWatcher {
    explicit ValueAtPicture(const vcam::VirtualCamera& camera) : m_camera(camera) {}
    void started(const std::string&, uint64_t) override {
        // Read from the virtual camera object, not by a PTP command, so watching a picture adds no
        // command to the trace the tests count.
        values.push_back(*m_camera.property(kPropExposureCompensation));
    }
    void received(const unsigned char*, size_t) override {}
    void ended(bool) override {}
    std::vector<uint32_t> values;

private:
    const vcam::VirtualCamera& m_camera;
};

// A trace long enough for a whole bracket.
vcam::CameraOptions LongTrace() {
    vcam::CameraOptions o = TestCameraOptions();
    // 65536 entries. writes() counts from the trace, so entries pushed out by later ones would
    // make its result too low.
    o.trace_entries = 1 << 16;
    return o;
}

class Bracket : public ::testing::Test {
protected:
    Bracket() : vcam(LongTrace()) {}
    // The trace and the log are cleared last, so commands and lines from opening the session and
    // entering shooting mode stay out of what the tests check.
    void SetUp() override {
        ASSERT_TRUE(vcam.start());
        ASSERT_EQ(InitShootingMode(&vcam.session()), PTP_RC_OK);
        watcher = std::make_shared<ValueAtPicture>(vcam.camera());
        vcam.session().pictureWatcher = watcher;
        vcam.camera().clearTrace();
        log.clear();
    }
    // How often SetDevicePropValue 0xD01F was sent.
    size_t writes() {
        size_t n = 0;
        // The first parameter of SetDevicePropValue is the property code, so writes of other
        // properties are left out. The comparison adds 1 for a match and 0 otherwise.
        for (const auto& c : Commands(vcam.camera()))
            n += c.code == PTP_OC_SetDevicePropValue && !c.params.empty() && c.params[0] == kPropExposureCompensation;
        return n;
    }
    // Declared before vcam, so it is built first and destroyed last and can also catch lines
    // logged while vcam is torn down.
    LogCapture log;
    VcamSession vcam;
    camtest::TempDir dir;
    std::shared_ptr<ValueAtPicture> watcher;
};

// Steps count positions in the camera's list, not units of the value, whose codes lie 2 or 3
// apart. From 0x18, two positions down is 0x13 (past 0x15) and four down is 0x0D (past 0x10).
TEST_F(Bracket, TakesEachValueAroundTheCurrentOneAndSetsItBack) {
    const struct {
        const char* name;
        uint32_t start;
        int count, step;
        std::vector<uint32_t> values;
    } rows[] = {
        {"three at the smallest step", 0x18, 3, 1, {0x15, 0x18, 0x1B}},
        {"five, two steps apart", 0x18, 5, 2, {0x0D, 0x13, 0x18, 0x1D, 0x23}},
        {"seven from plus a third", 0x15, 7, 1, {0x0D, 0x10, 0x13, 0x15, 0x18, 0x1B, 0x1D}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Sets the middle of the bracket. It comes before clearTrace(), or this write would be
        // counted by writes() below.
        ASSERT_EQ(WriteProperty(&vcam.session(), kPropExposureCompensation, row.start, PTP_DTC_UINT8), PTP_RC_OK);
        vcam.camera().clearTrace();
        watcher->values.clear();
        const BracketResult r =
            RunBracket(&vcam.session(), dir.file(std::string(row.name) + "_%n.jpg").c_str(), row.count, row.step);
        EXPECT_FALSE(r.refused) << testing::PrintToString(log.texts(kLogError));
        EXPECT_TRUE(r.restored);
        EXPECT_EQ(r.saved, row.count);
        EXPECT_EQ(watcher->values, row.values);
        ASSERT_EQ(r.files.size(), size_t(row.count));
        // %n becomes a four-digit number counted from 1, so the last of three pictures ends in
        // _0003.jpg.
        EXPECT_EQ(r.files.back(), dir.file(std::string(row.name) + "_000" + std::to_string(row.count) + ".jpg"));
        EXPECT_EQ(writes(), size_t(row.count) + 1);  // one per picture, one to set it back
        EXPECT_EQ(vcam.camera().property(kPropExposureCompensation), row.start);
    }
}

TEST_F(Bracket, AFailedPictureOrWriteStillSetsTheValueBack) {
    ASSERT_TRUE(vcam.camera().addFaults("fail:0x901A:0x2019:1"));
    BracketResult r = RunBracket(&vcam.session(), dir.file("a_%n.jpg").c_str(), 3, 1);
    // The fault refuses one capture. The bracket goes on after it, so two of three pictures are
    // saved.
    EXPECT_EQ(r.saved, 2);
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(vcam.camera().property(kPropExposureCompensation), 0x18u);

    // The second write (the middle picture's value) refused.
    ASSERT_TRUE(vcam.camera().addFaults("fail:0x1016:0x201C:1"));
    watcher->values.clear();
    r = RunBracket(&vcam.session(), dir.file("b_%n.jpg").c_str(), 3, 1);
    EXPECT_EQ(r.saved, 2);
    // Around 0x18 the three values are 0x15, 0x18 and 0x1B. No picture is taken for the refused
    // 0x15, which leaves two saved.
    EXPECT_TRUE(log.contains("Bracket: exposure compensation 0x15 refused (0x201C)"));
    EXPECT_EQ(vcam.camera().property(kPropExposureCompensation), 0x18u);
}

// The range row starts at 0x18, which has six list positions on either side. Seven pictures three
// steps apart need nine on either side, so the bracket is refused as a whole and not shortened.
TEST_F(Bracket, RefusedBeforeAnythingIsTaken) {
    const struct {
        const char* name;
        std::string picture;
        int count, step;
        const char* why;
    } rows[] = {
        {"four pictures", dir.file("x_%n.jpg"), 4, 1, "Bracket: 4 pictures 1 steps apart cannot be taken"},
        {"past the list's end", dir.file("x_%n.jpg"), 7, 3, "Bracket: 7 pictures 3 steps apart run past"},
        {"a plain name", dir.file("x.jpg"), 3, 1, "Bracket: the name '"},
        {"a missing folder", dir.file("nowhere/x_%n.jpg"), 3, 1, "Cannot save a picture as '"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        vcam.camera().clearTrace();
        const BracketResult r = RunBracket(&vcam.session(), row.picture.c_str(), row.count, row.step);
        EXPECT_TRUE(r.refused);
        EXPECT_EQ(r.saved, 0);
        ASSERT_FALSE(log.texts(kLogError).empty());
        // rfind with position 0 tests for a prefix, so a row gives just the start of the message.
        EXPECT_EQ(log.texts(kLogError).front().rfind(row.why, 0), 0u) << log.texts(kLogError).front();
        // The reason, for the window to show.
        EXPECT_FALSE(r.why.empty());
        // Compared from the second character, so the first letter may differ in case between the
        // window's text and the log line.
        EXPECT_NE(log.texts(kLogError).front().find(r.why.substr(1)), std::string::npos) << r.why;
        EXPECT_EQ(writes(), 0u);
        EXPECT_EQ(CountCommands(vcam.camera(), PTP_OC_CANON_InitiateCaptureInMemory), 0);
    }
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
