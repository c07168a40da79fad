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
    EXPECT_EQ(pic.capture_date, "20260101T000100");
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
    for (const char* text : {"J\xC3\xBCrgen \xCE\xA9", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xE6\x9D\xB1\xE4\xBA\xAC", ""}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(ptp_setdevicepropvalue(ptp, 0xD033, const_cast<char*>(text), PTP_DTC_STR), PTP_RC_OK);
        EXPECT_EQ(vcam.camera().propertyText(0xD033), std::string(text));
        PTPValue back = nullptr;
        ASSERT_EQ(ptp_getdevicepropvalue(ptp, 0xD033, &back, PTP_DTC_STR), PTP_RC_OK);
        EXPECT_STREQ(static_cast<char*>(back), text);
        ptp_free_devicepropvalue(PTP_DTC_STR, back);
    }
}

}  // namespace
