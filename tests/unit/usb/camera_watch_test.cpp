// SPDX-License-Identifier: GPL-3.0-or-later
// The camera window's facts and its watch over the camera on the bus: the
// camera's texts made plain, a camera that leaves (by a failed transfer or
// from the bus walk) and the same one, not another, coming back.

#include <gtest/gtest.h>

#include "ptp/ptp.h"
#include "core/usb/camera_facts.h"
#include "core/usb/camera_watch.h"
#include "vcam_session.h"

namespace {

TEST(PlainCameraText, KeepsTextAndDropsWhatCouldStyleOrFloodALabel) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"Canon Inc.", "Canon Inc."},
        {"  EOS\t\n 5D  ", "EOS 5D"},
        {"a\x1b[31mred", "a[31mred"},                             // escape dropped, the rest is plain
        {"x\u202Eevil", "xevil"},                                 // no reordering
        {"caf\xC3\xA9", "caf\xC3\xA9"},                           // UTF-8 kept
        {"bad\xC3(", "bad\xEF\xBF\xBD("},                         // malformed: U+FFFD
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"<b>bold</b>", "<b>bold</b>"},                           // markup is text
        {std::string(70, 'z'), std::string(63, 'z') + "\u2026"},  // cut at 64 characters
        {std::string(64, 'z'), std::string(64, 'z')},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(PlainCameraText(row.in), row.out) << row.in;
}

class Watch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(vcam.start()); }
    VcamSession vcam;
};

TEST_F(Watch, FactsNameTheCameraAndWhereItIs) {
    ASSERT_EQ(ptp_getdeviceinfo(vcam.ptp(), &vcam.ptp()->deviceinfo), PTP_RC_OK);
    const CameraFacts facts = GatherCameraFacts(vcam.session());
    const PTPDeviceInfo& info = vcam.ptp()->deviceinfo;
    EXPECT_EQ(facts.manufacturer, info.Manufacturer);
    EXPECT_EQ(facts.model, info.Model);
    EXPECT_EQ(facts.firmware, info.DeviceVersion);
    EXPECT_EQ(facts.serial, info.SerialNumber);
    EXPECT_FALSE(facts.model.empty());
    EXPECT_EQ(facts.location, "Bus 1, port 1");
    EXPECT_EQ(StateOf(vcam.session()), SessionState::Open);
}

TEST_F(Watch, LostWhenATransferFindsNoDeviceOrTheBusHasItNoMore) {
    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle);
        if (idle) {
            ASSERT_TRUE(vcam.start());
        }
        CameraWatch watch(vcam.stack());
        EXPECT_EQ(watch.poll(vcam.session()), CameraWatch::Step::Nothing);
        vcam.camera().device().unplug();
        if (!idle) {
            EXPECT_NE(ptp_getdeviceinfo(vcam.ptp(), &vcam.ptp()->deviceinfo), PTP_RC_OK);
            EXPECT_TRUE(vcam.link()->gone);
            EXPECT_EQ(StateOf(vcam.session()), SessionState::Disconnected);
        }
        EXPECT_EQ(watch.poll(vcam.session()), CameraWatch::Step::Lost);
        DropCameraLink(vcam.session());
        EXPECT_EQ(StateOf(vcam.session()), SessionState::Disconnected);
        // What still reaches the block fails at once.
        EXPECT_NE(ptp_opensession(vcam.ptp(), 1), PTP_RC_OK);
        vcam.stop();
        vcam.camera().device().replug();
    }
}

TEST_F(Watch, OnlyTheSameCameraComesBack) {
    CameraWatch watch(vcam.stack());
    vcam.camera().device().unplug();
    ASSERT_EQ(watch.poll(vcam.session()), CameraWatch::Step::Lost);
    DropCameraLink(vcam.session());
    EXPECT_EQ(watch.poll(vcam.session()), CameraWatch::Step::Nothing);
    // Same vendor and product, another serial number.
    vcam.bus().addCamera(TestCameraOptions());
    EXPECT_EQ(watch.poll(vcam.session()), CameraWatch::Step::Nothing);
    vcam.camera(0).device().replug();
    EXPECT_EQ(watch.poll(vcam.session()), CameraWatch::Step::Back);
    UsbLink* link = InitPoseidon(vcam.stack(), *vcam.session().camera);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->device, FindCameraDevice(vcam.stack(), vcam.cameras().front()));
    EXPECT_STREQ(vcam.cameras().front().serial, vcam.camera(0).device().model().serial.c_str());
    ExitPoseidon(link);
}

}  // namespace
