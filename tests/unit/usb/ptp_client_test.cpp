// SPDX-License-Identifier: GPL-3.0-or-later
// A client that knows only the standard's operations lists the virtual
// camera's card and fetches a picture through the virtual stack.

#include <gtest/gtest.h>

#include "ptp/ptp.h"
#include "ptp_client.h"
#include "vcam_session.h"

namespace {

TEST(StandardClient, ListsTheCardAndFetchesAPreloadedPictureByteForByte) {
    VcamSession vcam;
    ASSERT_TRUE(vcam.start());
    std::vector<ClientObject> objects;
    ASSERT_EQ(ListObjects(vcam.session().ptp.get(), &objects), PTP_RC_OK);
    std::vector<std::string> paths;
    for (const ClientObject& o : objects) paths.push_back(o.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"DCIM", "DCIM/100CANON", "DCIM/100CANON/IMG_0001.JPG",
                                               "DCIM/100CANON/IMG_0002.JPG", "DCIM/100CANON/IMG_0003.JPG"}));
    const ClientObject pic = objects.at(3);
    EXPECT_EQ(pic.format, 0x3801);
    EXPECT_EQ(pic.captureDate, "20260101T000100");
    std::vector<uint8_t> bytes;
    ASSERT_EQ(FetchObject(vcam.session().ptp.get(), pic, &bytes), PTP_RC_OK);
    EXPECT_GT(bytes.size(), 10000u);
    EXPECT_EQ(bytes, vcam.camera().objectBytes(pic.handle));

    // After a capture through the program's own path the picture is there too.
    ASSERT_EQ(ptp_deleteobject(vcam.session().ptp.get(), pic.handle, 0), PTP_RC_OK);
    ASSERT_EQ(ListObjects(vcam.session().ptp.get(), &objects), PTP_RC_OK);
    EXPECT_EQ(objects.size(), 4u);
    unsigned char* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(ptp_getobject(vcam.session().ptp.get(), pic.handle, &data, &size), PTP_RC_InvalidObjectHandle);
    EXPECT_EQ(data, nullptr);
}

TEST(StandardClient, OwnerTextRoundTripsThroughTheLibraryAsUcs2) {
    VcamSession vcam;
    ASSERT_TRUE(vcam.start());
    PTPParams* ptp = vcam.session().ptp.get();
    for (const char* text :
         {"J\xC3\xBCrgen \xCE\xA9", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xE6\x9D\xB1\xE4\xBA\xAC", ""}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(ptp_setdevicepropvalue(ptp, 0xD033, const_cast<char*>(text), PTP_DTC_STR), PTP_RC_OK);
        EXPECT_EQ(vcam.camera().propertyText(0xD033), std::string(text));
        PTPValue back = nullptr;
        ASSERT_EQ(ptp_getdevicepropvalue(ptp, 0xD033, &back, PTP_DTC_STR), PTP_RC_OK);
        EXPECT_STREQ(static_cast<char*>(back), text);
        ptp_free_devicepropvalue(PTP_DTC_STR, back);
    }
}

// A host written for real cameras, through the program's PTP library: with
// a card both pictures arrive; without one the picture held in memory still
// does (storage 0), and the capture to the card is refused, not lost.
TEST(StandardClient, AHostOfRealCamerasFetchesFromMemoryWithOrWithoutACard) {
    for (int storages : {1, 0}) {
        SCOPED_TRACE(storages);
        vcam::CameraOptions o = TestCameraOptions();
        o.storage_count = storages;
        VcamSession vcam(o);
        ASSERT_TRUE(vcam.start());
        RemoteRun run;
        const uint16_t rc = RunRemoteHost(vcam.ptp(), &run);
        EXPECT_TRUE(run.captureListed);
        EXPECT_FALSE(run.modeBefore);
        EXPECT_TRUE(run.modeAfter);
        EXPECT_EQ(run.memory.parent, 0u);
        EXPECT_EQ(run.memory.storage, storages ? 0x00010001u : 0u);
        EXPECT_EQ(run.memory.size, run.memoryBytes.size());
        EXPECT_EQ(vcam.camera().pendingPictureCount(), 0u);  // GetObject released it
        if (storages) {
            ASSERT_EQ(rc, PTP_RC_OK) << run.failedStep;
            EXPECT_EQ(run.cardBytes, vcam.camera().objectBytes(run.card.handle));
            EXPECT_EQ(run.cardBytes, vcam.camera().lastPicture());
            EXPECT_NE(run.propertyAfter, run.propertyBefore);
            EXPECT_EQ(vcam.camera().property(0xD00A), run.propertyBefore);  // set back
            EXPECT_FALSE(vcam.camera().inShootingMode());
        } else {
            EXPECT_EQ(rc, 0x2013);
            EXPECT_EQ(run.failedStep, "InitiateCaptureInMemory");
            EXPECT_EQ(run.memoryBytes, vcam.camera().lastPicture());
        }
    }
}

}  // namespace
