// SPDX-License-Identifier: GPL-3.0-or-later
// The PTP transport over the virtual camera's pipes: every operation the
// program uses, the packet-level corner cases of the bulk pipes, and the
// interrupt event read. Time runs on the manual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "ptp/ptp.h"
#include "log_capture.h"
#include "recording_stack.h"
#include "core/usb/stop_request.h"
#include "core/usb/camera_session.h"
#include "vcam_session.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

namespace {

// The virtual camera starts shooting mode only when this holds 4 or 7, so tests write 4 before
// they ask for it.
constexpr uint16_t kPropRemoteMode = 0xD045;
// 3 keeps the picture in memory for the host to fetch, 13 sends it to the card.
constexpr uint16_t kPropCaptureDest = 0xD029;
constexpr uint16_t kPropOwner = 0xD033;

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> b(n);
    // i * 7 alone repeats after 256 bytes, so swapped or doubled packets would go unnoticed. The
    // second term shifts it: bytes 0, 256 and 512 come out as 0, 1 and 2. The same n gives the
    // same bytes again, so a test may call this once more to compare.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

uint16_t SetU16(PTPParams* p, uint16_t code, uint16_t value) {
    return ptp_setdevicepropvalue(p, code, &value, PTP_DTC_UINT16);
}

// Shooting mode, capture into memory, wait for the transfer request.
// Returns the new object's handle, 0 on failure.
uint32_t Capture(VcamSession& vcam, std::vector<uint8_t> picture) {
    PTPParams* p = vcam.ptp();
    // Handed over before the capture is triggered, so that the capture below delivers these bytes.
    vcam.camera().setNextPicture(std::move(picture));
    // Entered only when the camera isn't in shooting mode yet, so a test that has already started
    // it can call this too.
    if (!vcam.camera().inShootingMode()) {
        if (SetU16(p, kPropRemoteMode, 4) != PTP_RC_OK) return 0;
        if (ptp_canon_startshootingmode(p) != PTP_RC_OK) return 0;
    }
    if (SetU16(p, kPropCaptureDest, 3) != PTP_RC_OK) return 0;
    if (ptp_canon_initiatecaptureinmemory(p) != PTP_RC_OK) return 0;
    // A capture into memory announces other events before the transfer request, and those are read
    // and dropped here. The limit of 100 polls turns a camera that doesn't ask for the transfer
    // into a result of 0 instead of an endless loop.
    for (int poll = 0; poll < 100; ++poll) {
        PTPUSBEventContainer ev{};
        int isevent = 0;
        if (ptp_canon_checkevent(p, &ev, &isevent) != PTP_RC_OK) return 0;
        if (isevent && ev.code == PTP_EC_CANON_RequestObjectTransfer) return ev.param1;
    }
    return 0;
}

// A session whose link runs through a recording stack; the link is closed
// before the recorder goes.
struct RecordedSession {
    explicit RecordedSession(const vcam::CameraOptions& options = TestCameraOptions()) : vcam(options) {}
    // Members go in reverse order, so the recorder would be destroyed before the session that
    // still sends through it. Stopping here, while both exist, avoids calls into a dead recorder.
    ~RecordedSession() { vcam.stop(); }
    bool start() {
        bool ok = vcam.start(true, &recording);
        // Opening the camera makes transfers of its own; they are dropped so that tests count from
        // zero.
        recording.transfers.clear();
        return ok;
    }
    VcamSession vcam;
    // Has to stay below vcam, because it is built from that session's stack.
    RecordingStack recording{vcam.stack()};
};

class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.start());
        // Messages from opening are dropped, so tests can compare the whole log with the lines
        // they expect.
        log.clear();
    }
    UsbLink* link() { return vcam.link(); }

    LogCapture log;
    RecordedSession session;
    // Short names for the parts of session. They are bound when the fixture is built, so they must
    // stay declared after it.
    VcamSession& vcam = session.vcam;
    RecordingStack& recording = session.recording;
};

// The steps build on each other: the mode property before shooting mode, the viewfinder and the
// capture inside that mode, and the close of the session last. Moving one changes what the camera
// answers to the next.
TEST_F(Transport, EveryOperationTheProgramUses) {
    PTPParams* p = vcam.ptp();

    PTPDeviceInfo di{};
    ASSERT_EQ(ptp_getdeviceinfo(p, &di), PTP_RC_OK);
    EXPECT_STREQ(di.Manufacturer, "Canon Inc.");
    EXPECT_GT(di.DevicePropertiesSupported_len, 0u);
    ptp_free_deviceinfo(&di);

    PTPStorageIDs ids{};
    ASSERT_EQ(ptp_getstorageids(p, &ids), PTP_RC_OK);
    ASSERT_EQ(ids.n, 1u);
    PTPStorageInfo si{};
    EXPECT_EQ(ptp_getstorageinfo(p, ids.Storage[0], &si), PTP_RC_OK);
    ptp_free_storageinfo(&si);
    ptp_free_storageids(&ids);

    PTPDevicePropDesc desc{};
    ASSERT_EQ(ptp_getdevicepropdesc(p, kPropRemoteMode, &desc), PTP_RC_OK);
    EXPECT_EQ(desc.DevicePropertyCode, kPropRemoteMode);
    EXPECT_EQ(desc.DataType, PTP_DTC_UINT16);
    ptp_free_devicepropdesc(&desc);

    ASSERT_EQ(SetU16(p, kPropRemoteMode, 4), PTP_RC_OK);
    PTPValue value = nullptr;
    ASSERT_EQ(ptp_getdevicepropvalue(p, kPropRemoteMode, &value, PTP_DTC_UINT16), PTP_RC_OK);
    EXPECT_EQ(*static_cast<uint16_t*>(value), 4);
    ptp_free_devicepropvalue(PTP_DTC_UINT16, value);

    ASSERT_EQ(ptp_canon_startshootingmode(p), PTP_RC_OK);
    EXPECT_TRUE(vcam.camera().inShootingMode());

    ASSERT_EQ(ptp_canon_viewfinderon(p), PTP_RC_OK);
    unsigned char* frame = nullptr;
    uint32_t frameSize = 0;
    ASSERT_EQ(ptp_canon_getviewfinderimage(p, &frame, &frameSize), PTP_RC_OK);
    // More than one 512-byte packet, so the frame can't have come whole in the first read.
    ASSERT_GT(frameSize, 512u);
    EXPECT_EQ(frame[0], 0xFF);  // a JPEG: SOI
    EXPECT_EQ(frame[1], 0xD8);
    free(frame);
    ASSERT_EQ(ptp_canon_viewfinderoff(p), PTP_RC_OK);
    EXPECT_FALSE(vcam.camera().viewfinderOn());

    const std::vector<uint8_t> picture = Pattern(25000);
    uint32_t handle = Capture(vcam, picture);
    ASSERT_NE(handle, 0u);
    uint32_t size = 0, rp2 = 0;
    ASSERT_EQ(ptp_canon_getobjectsize(p, handle, 0, &size, &rp2), PTP_RC_OK);
    ASSERT_EQ(size, picture.size());
    std::vector<uint8_t> got;
    // Fetches the picture in blocks with a flag for their place: 1 first, 2 middle, 3 last. For
    // 25000 bytes that is offset 0 with 10000 and flag 1, offset 10000 with 10000 and flag 2,
    // offset 20000 with 5000 and flag 3. The first block is tested for first, so a picture of one
    // block would be sent with 1.
    for (uint32_t offset = 0; offset < size; offset += 10000) {
        uint32_t count = std::min<uint32_t>(10000, size - offset);
        uint32_t flag = offset == 0 ? 1 : offset + count == size ? 3 : 2;
        unsigned char* block = nullptr;
        uint32_t readnum = 0;
        unsigned int blocklen = 0;
        ASSERT_EQ(ptp_canon_getpartialobject(p, handle, offset, count, flag, &block, &readnum, &blocklen), PTP_RC_OK);
        EXPECT_EQ(readnum, count);
        got.insert(got.end(), block, block + blocklen);
        free(block);
    }
    EXPECT_EQ(got, picture);

    ASSERT_EQ(ptp_canon_endshootingmode(p), PTP_RC_OK);
    EXPECT_FALSE(vcam.camera().inShootingMode());

    // The interrupt pipe carried what the camera queued: the property
    // changes and the shooting-mode events.
    std::vector<uint16_t> events;
    // Reads until the pipe has no more to give. The limit only keeps the test finite should events
    // keep coming.
    for (int i = 0; i < 32; ++i) {
        PTPContainer ev{};
        if (ptp_usb_event_check(p, &ev) != PTP_RC_OK) break;
        events.push_back(ev.Code);
    }
    EXPECT_THAT(events, Contains(PTP_EC_DevicePropChanged));
    EXPECT_THAT(events, Contains(PTP_EC_CANON_ExitingShootingMode));

    ASSERT_EQ(ptp_closesession(p), PTP_RC_OK);
    EXPECT_FALSE(vcam.camera().sessionOpen());
    EXPECT_THAT(log.texts(kLogError), IsEmpty());
}

TEST_F(Transport, DownloadBlockInThreeTransfersAndOtherDataInTwoReads) {
    uint32_t handle = Capture(vcam, Pattern(30000));
    ASSERT_NE(handle, 0u);
    // The capture above used the same pipes; its transfers must not enter the counts.
    recording.transfers.clear();
    unsigned char* block = nullptr;
    uint32_t readnum = 0;
    ASSERT_EQ(ptp_canon_getpartialobject(vcam.ptp(), handle, 0, 10000, 1, &block, &readnum), PTP_RC_OK);
    EXPECT_EQ(0, memcmp(block, Pattern(30000).data(), 10000));
    free(block);

    // The request, the whole block in one read of whole packets that the
    // camera's short last packet ends, and the 16-byte response.
    auto reads = recording.on(link()->bulkIn.pipe);
    ASSERT_EQ(reads.size(), 2u);
    // The 12-byte header and 10000 bytes of data make 10012, rounded up to 20 packets of 512. The
    // last packet holds 284 bytes, and being short it ends the read before the buffer is full.
    EXPECT_EQ(reads[0].length, 10240u);
    EXPECT_EQ(reads[0].actual, 10012u);
    EXPECT_EQ(reads[1].length, 512u);
    EXPECT_EQ(reads[1].actual, 12u + 4u);  // one parameter: the count
    auto writes = recording.on(link()->bulkOut.pipe);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].length, 12u + 4 * 4u);

    // A viewfinder frame, of a size not known before: 512 bytes, then the
    // whole rest straight into the library's buffer.
    ASSERT_EQ(ptp_canon_viewfinderon(vcam.ptp()), PTP_RC_OK);
    recording.transfers.clear();
    unsigned char* image = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(ptp_canon_getviewfinderimage(vcam.ptp(), &image, &size), PTP_RC_OK);
    free(image);
    reads = recording.on(link()->bulkIn.pipe);
    // The header in the first 512 bytes gives the container's length, so the second read can ask
    // for the exact rest. A frame of 5000 bytes would make a container of 5012: 512 first, with
    // 500 bytes of image in them, then 4500. The third read is the response.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].length, 512u);
    EXPECT_EQ(reads[1].length, 12u + size - 512u);
    EXPECT_EQ(reads[1].actual, 12u + size - 512u);

    // A response without parameters: 12 bytes for the 512 asked.
    recording.transfers.clear();
    ASSERT_EQ(ptp_canon_viewfinderon(vcam.ptp()), PTP_RC_OK);
    reads = recording.on(link()->bulkIn.pipe);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].length, 512u);
    EXPECT_EQ(reads[0].actual, 12u);
    EXPECT_THAT(log.texts(kLogError), IsEmpty());
}

// A data phase that ends on a packet boundary is closed by a zero-length packet. Whether that
// packet is left for the response read depends on the data read: if its buffer is already full,
// the empty packet stays in the pipe; if there is room, the empty packet ends it.
struct ZlpCase {
    const char* name;
    bool highSpeed;
    uint32_t count;         // GetPartialObject count: container = 12 + count
    bool responseAfterZlp;  // the response read meets the zero-length packet first
};

// GoogleTest finds this by its signature and prints the case's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const ZlpCase& c, std::ostream* os) { *os << c.name; }

class ZeroLengthPacket : public ::testing::TestWithParam<ZlpCase> {};

TEST_P(ZeroLengthPacket, ResponseAfterWholePacketPhaseIsRead) {
    vcam::CameraOptions options = TestCameraOptions();
    options.high_speed = GetParam().highSpeed;
    RecordedSession session(options);
    VcamSession& vcam = session.vcam;
    RecordingStack& recording = session.recording;
    LogCapture log;
    ASSERT_TRUE(session.start());
    const std::vector<uint8_t> picture = Pattern(4000);
    uint32_t handle = Capture(vcam, picture);
    ASSERT_NE(handle, 0u);
    recording.transfers.clear();

    unsigned char* block = nullptr;
    uint32_t readnum = 0;
    unsigned int blocklen = 0;
    ASSERT_EQ(ptp_canon_getpartialobject(vcam.ptp(), handle, 0, GetParam().count, 1, &block, &readnum, &blocklen),
              PTP_RC_OK);
    EXPECT_EQ(readnum, GetParam().count);
    ASSERT_EQ(blocklen, GetParam().count);
    EXPECT_EQ(0, memcmp(block, picture.data(), blocklen));
    free(block);

    // The data phase in one read; the response read repeated when it met
    // the zero-length packet.
    auto reads = recording.on(vcam.link()->bulkIn.pipe);
    ASSERT_EQ(reads.size(), GetParam().responseAfterZlp ? 3u : 2u);
    EXPECT_EQ(reads[0].actual, 12u + GetParam().count);
    // Looks at the last two reads. With three, they are the empty one and the response. With two,
    // the first of them is the data read, which isn't empty, so the result is false.
    bool zlpThenResponse = reads[reads.size() - 2].actual == 0 && reads.back().actual > 0;
    EXPECT_EQ(zlpThenResponse, GetParam().responseAfterZlp);

    // The pipe is in step: the next operation works.
    uint32_t size = 0, rp2 = 0;
    EXPECT_EQ(ptp_canon_getobjectsize(vcam.ptp(), handle, 0, &size, &rp2), PTP_RC_OK);
    EXPECT_EQ(size, picture.size());
    EXPECT_THAT(log.texts(kLogError), IsEmpty());
}

// With the header, 500 gives 512 bytes and 1012 gives 1024, which fill the read at both speeds and
// leave the empty packet behind. 52 gives 64, one full-speed packet in a 512-byte read with room
// left. 600 gives 612, whose last packet of 100 bytes is short, so no empty packet follows.
const ZlpCase kZlpCases[] = {
    {"HighSpeed512", true, 500, true},        {"HighSpeed1024", true, 1012, true},
    {"FullSpeed64", false, 52, false},  // the 512-byte read itself ends at the ZLP
    {"FullSpeed512", false, 500, true},       {"FullSpeed1024", false, 1012, true},
    {"HighSpeedShortLast", true, 600, false},
};

INSTANTIATE_TEST_SUITE_P(Phases, ZeroLengthPacket, ::testing::ValuesIn(kZlpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transport, SilentCameraFailsAfterTimeoutAndOneRepeat) {
    // Nothing is due from the camera: it NAKs every read.
    unsigned char buf[512];
    // Starts at a value no failed read would leave by chance, to show that the count is set to 0
    // on failure.
    unsigned int got = 99;
    auto before = vcam.clock().now();
    EXPECT_EQ(PsdRead(buf, sizeof buf, link(), &got), PTP_ERROR_IO);
    auto waited = vcam.clock().now() - before;
    EXPECT_EQ(got, 0u);
    // Two tries of 5000 ms each. The upper bound leaves no time for a third, and the single log
    // line below shows that the first time-out is repeated without a message.
    EXPECT_GE(waited, 10000ms);
    EXPECT_LT(waited, 10500ms);
    EXPECT_EQ(recording.on(link()->bulkIn.pipe).size(), 2u);
    EXPECT_THAT(log.texts(), ElementsAre("PsdRead() Timeout (ioerr 1)\n"));
    EXPECT_THAT(log.texts(kLogError), ElementsAre("PsdRead() Timeout (ioerr 1)\n"));
}

// op names the operation to delay and call sends it. The two must belong together, or the delay
// would hit another operation and the first call would succeed.
struct LateRow {
    const char* name;
    uint16_t op;
    uint16_t (*call)(PTPParams*);
};

// The struct starts zeroed and is freed whatever the result, so a failed call leaves no stray
// pointers for the free.
uint16_t DeviceInfo(PTPParams* p) {
    PTPDeviceInfo di{};
    const uint16_t rc = ptp_getdeviceinfo(p, &di);
    ptp_free_deviceinfo(&di);
    return rc;
}
// Returns the transaction's result alone: an answer without an event counts as success too.
uint16_t CheckEvent(PTPParams* p) {
    PTPUSBEventContainer ev{};
    int isevent = 0;
    return ptp_canon_checkevent(p, &ev, &isevent);
}
uint16_t Storages(PTPParams* p) {
    PTPStorageIDs ids{};
    const uint16_t rc = ptp_getstorageids(p, &ids);
    ptp_free_storageids(&ids);
    return rc;
}

class LateAnswer : public Transport, public ::testing::WithParamInterface<LateRow> {};

TEST_P(LateAnswer, OneTimeOutSpoilsOnlyItsOwnTransaction) {
    const LateRow& row = GetParam();
    // Hides the fixture's member of the same name, so the checks below read this one.
    LogCapture log;
    // Later than the read's time-out and its repeat (10 s).
    ASSERT_TRUE(vcam.camera().addFaults("delay:" + std::to_string(row.op) + ":12000"));
    // The answer is due after 12 s and the two reads give up after 10, so it is still to come when
    // this returns. Later operations then meet a container that belongs to this one.
    EXPECT_EQ(row.call(vcam.ptp()), PTP_ERROR_IO);
    // Several rounds, because taking the late answer for the next one would put each following
    // answer one step behind. Success in one operation alone would not show that the pipe is back
    // in step.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(DeviceInfo(vcam.ptp()), PTP_RC_OK) << i;
        EXPECT_EQ(CheckEvent(vcam.ptp()), PTP_RC_OK) << i;
    }
    // Adds an operation that sends data to the camera, and commands that get just a response, to
    // the kinds tried after the late answer.
    EXPECT_EQ(SetU16(vcam.ptp(), kPropRemoteMode, 4), PTP_RC_OK);
    EXPECT_EQ(ptp_canon_startshootingmode(vcam.ptp()), PTP_RC_OK);
    EXPECT_EQ(ptp_canon_endshootingmode(vcam.ptp()), PTP_RC_OK);
    EXPECT_TRUE(vcam.camera().traceText().find("# fault: delay") != std::string::npos);
    // The PTP library says why it skipped the late answer.
    EXPECT_THAT(log.texts(kLogDebug),
                ::testing::Contains(::testing::StartsWith("PTP: dropping a container of transaction")));
}

INSTANTIATE_TEST_SUITE_P(Ops, LateAnswer,
                         ::testing::Values(LateRow{"DataAndResponse", PTP_OC_GetDeviceInfo, DeviceInfo},
                                           LateRow{"ResponseOnly", PTP_OC_CANON_ViewfinderOff, ptp_canon_viewfinderoff},
                                           LateRow{"StorageIds", PTP_OC_GetStorageIDs, Storages}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transport, HungCameraFailsTheWriteOnceWithoutRetry) {
    vcam.camera().addFaults("hang");
    auto before = vcam.clock().now();
    EXPECT_EQ(ptp_canon_viewfinderon(vcam.ptp()), PTP_ERROR_IO);
    // Exactly one write time-out; a repeat would have taken 10000 ms. Reads differ: they are tried
    // twice.
    EXPECT_EQ(vcam.clock().now() - before, 5000ms);
    EXPECT_EQ(recording.on(link()->bulkOut.pipe).size(), 1u);
    EXPECT_THAT(log.texts(kLogError), ElementsAre("PsdWrite() Timeout (ioerr 1)\n"));
}

// A camera that went silent before the program began to stop is not waited
// for by the stop's own operations; one that answered since is.
TEST_F(Transport, AStopSkipsACameraWhoseLastTransferTimedOut) {
    for (bool answeredSince : {false, true}) {
        SCOPED_TRACE(answeredSince ? "answered since" : "silent");
        vcam.camera().addFaults("hang");
        EXPECT_EQ(ptp_canon_viewfinderon(vcam.ptp()), PTP_ERROR_IO);
        // From here the camera could answer again. If the stop still skips it, that rests on the
        // remembered time-out of the last transfer and not on a new one.
        vcam.camera().clearFaults();
        if (answeredSince) {
            EXPECT_NE(ptp_canon_viewfinderoff(vcam.ptp()), PTP_ERROR_IO);  // any answer will do
        }
        // A count taken before the stop, since the recorder keeps the writes of earlier steps and
        // of the previous round.
        const size_t writes = recording.on(link()->bulkOut.pipe).size();
        log.clear();
        RequestCameraStop();
        const uint16_t rc = ptp_canon_endshootingmode(vcam.ptp());
        // The request isn't tied to a session. Left set, it would also affect the operations of
        // the next round.
        ClearCameraStop();
        if (answeredSince) {
            EXPECT_NE(rc, PTP_ERROR_IO);
            EXPECT_GT(recording.on(link()->bulkOut.pipe).size(), writes);
            EXPECT_FALSE(log.contains("Camera not answering, not waiting for it while stopping"));
        } else {
            EXPECT_EQ(rc, PTP_ERROR_IO);
            EXPECT_EQ(recording.on(link()->bulkOut.pipe).size(), writes) << "nothing sent to the silent camera";
            EXPECT_TRUE(log.contains("Camera not answering, not waiting for it while stopping"));
        }
    }
}

TEST_F(Transport, UnpluggedCameraFailsWithTheStacksText) {
    vcam.bus().unplug(vcam.camera());
    // The operation already fails while sending its command, so it logs only a write error. The
    // read is called directly below to see its own message.
    EXPECT_EQ(ptp_canon_viewfinderon(vcam.ptp()), PTP_ERROR_IO);
    EXPECT_THAT(log.texts(kLogError), ElementsAre("PsdWrite() No device (unplugged) (ioerr 4)\n"));
    log.clear();
    unsigned char buf[512];
    unsigned int got = 0;
    EXPECT_EQ(PsdRead(buf, sizeof buf, link(), &got), PTP_ERROR_IO);
    EXPECT_THAT(log.texts(kLogError), ElementsAre("PsdRead() No device (unplugged) (ioerr 4)\n"));
}

TEST_F(Transport, DataPhaseOver500BytesIsTwoWritesOfOneContainer) {
    // 250 letters and the terminator make a payload of 503 bytes, 3 more than fit beside the
    // header in the first 512. The writes are therefore 16 bytes of request with one parameter,
    // then 512, then 3.
    std::string owner(250, 'o');
    char* text = owner.data();
    vcam.camera().clearTrace();
    ptp_setdevicepropvalue(vcam.ptp(), kPropOwner, text, PTP_DTC_STR);

    // Payload: count byte plus 251 UCS-2 characters with the terminator.
    const size_t payload = 1 + 251 * 2;
    auto writes = recording.on(link()->bulkOut.pipe);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].length, 12u + 4u);
    EXPECT_EQ(writes[1].length, 512u);
    EXPECT_EQ(writes[2].length, payload - 500);
    // The camera's trace must show one container of 515 bytes and not two of 512 and 3. The last
    // data container received decides, which is why the trace is cleared before the call.
    bool joined = false;
    for (const vcam::TraceEntry& e : vcam.camera().trace())
        if (e.direction == vcam::TraceEntry::Direction::Received && e.type == 2)
            joined = e.code == PTP_OC_SetDevicePropValue && e.length == 12 + payload;
    EXPECT_TRUE(joined) << vcam.camera().traceText();
    // The camera answered after the whole container (read back in step).
    EXPECT_EQ(ptp_canon_viewfinderoff(vcam.ptp()), PTP_RC_DeviceBusy);
}

class InterruptEvents : public ::testing::TestWithParam<uint16_t> {};

TEST_P(InterruptEvents, ReadInPiecesAndPromptWhenEmpty) {
    vcam::CameraOptions options = TestCameraOptions();
    // An event of a 12-byte header and one 4-byte parameter needs two packets at size 8, fills one
    // at 16 and is a short packet at 64.
    options.interrupt_packet_size = GetParam();
    VcamSession vcam(options);
    ASSERT_TRUE(vcam.start());
    ASSERT_EQ(SetU16(vcam.ptp(), kPropRemoteMode, 4), PTP_RC_OK);
    ASSERT_EQ(ptp_canon_startshootingmode(vcam.ptp()), PTP_RC_OK);

    PTPContainer ev{};
    ASSERT_EQ(ptp_usb_event_check(vcam.ptp(), &ev), PTP_RC_OK);
    EXPECT_EQ(ev.Code, PTP_EC_DevicePropChanged);
    EXPECT_EQ(ev.Param1, kPropRemoteMode);
    // Emptied so that nothing of the first event can pass for the second.
    ev = {};
    ASSERT_EQ(ptp_usb_event_wait(vcam.ptp(), &ev), PTP_RC_OK);
    // Despite its name, this code also arrives when shooting mode starts: the mode has not been
    // ended at this point.
    EXPECT_EQ(ev.Code, PTP_EC_CANON_ExitingShootingMode);

    // The two reads above took the queued events. A check on an empty pipe has to come back almost
    // at once, so the time is measured on the manual clock.
    auto before = vcam.clock().now();
    EXPECT_NE(ptp_usb_event_check(vcam.ptp(), &ev), PTP_RC_OK);
    EXPECT_LE(vcam.clock().now() - before, 50ms);
    // The bulk pipes are untouched by the event reads.
    EXPECT_EQ(ptp_canon_endshootingmode(vcam.ptp()), PTP_RC_OK);
}

INSTANTIATE_TEST_SUITE_P(PacketSizes, InterruptEvents, ::testing::Values(8, 16, 64),
                         [](const auto& info) { return "mps" + std::to_string(info.param); });

// ---- Discovery and opening on the virtual bus

TEST(VirtualBusDiscovery, ListsCamerasNotDecoysAndOpensTheFirst) {
    // Two real cameras beside three decoys, so the expected list has to hold exactly two entries.
    VcamSession vcam(TestCameraOptions(), 2);
    vcam.bus().addDecoy(vcam::Decoy::CanonWithoutStillImage);
    vcam.bus().addDecoy(vcam::Decoy::OtherVendorStillImage);
    vcam.bus().addDecoy(vcam::Decoy::WrongEndpointCount);
    // Created before the start, because the search writes its messages during it.
    LogCapture log;
    ASSERT_TRUE(vcam.start());
    EXPECT_EQ(vcam.cameras().size(), 2u);
    EXPECT_THAT(log.texts(kLogStd),
                ElementsAre("Found a 'Canon Inc. Canon Virtual Camera'", "Found a 'Canon Inc. Canon Virtual Camera'"));
    EXPECT_TRUE(vcam.camera(0).sessionOpen());
    EXPECT_FALSE(vcam.camera(1).sessionOpen());
}

TEST(VirtualBusDiscovery, CameraGoneBeforeTheSession) {
    VcamSession vcam;
    CameraList cameras;
    // The search and the opening are called one by one instead of through start(), to leave a gap
    // in which the camera can be unplugged. The list still holds it then, and InitPoseidon has to
    // notice that it is gone.
    SearchCameras(vcam.stack(), cameras);
    ASSERT_EQ(cameras.size(), 1u);
    vcam.bus().unplug(vcam.camera());
    LogCapture log;
    EXPECT_EQ(InitPoseidon(vcam.stack(), cameras.front()), nullptr);
    EXPECT_THAT(log.texts(), ElementsAre("[bgn] InitPoseidon()", "Digital-Camera not avail any more"));
}

TEST(VirtualBusDiscovery, NonZeroAlternateSettingIsSwitchedBack) {
    vcam::CameraOptions options = TestCameraOptions();
    // The device begins on setting 1 and must be on 0 once start has returned. The operation at
    // the end shows that the pipes work after the switch.
    options.initial_alternate = 1;
    VcamSession vcam(options);
    ASSERT_TRUE(vcam.start());
    EXPECT_EQ(vcam.camera().device().currentAlternate(0), 0);
    PTPDeviceInfo di{};
    EXPECT_EQ(ptp_getdeviceinfo(vcam.ptp(), &di), PTP_RC_OK);
    ptp_free_deviceinfo(&di);
}

class EndpointLayouts : public ::testing::TestWithParam<vcam::EndpointLayout> {};

TEST_P(EndpointLayouts, AreRefused) {
    vcam::CameraOptions options = TestCameraOptions();
    options.endpoints = GetParam();
    VcamSession vcam(options);
    LogCapture log;
    EXPECT_FALSE(vcam.start());
    // A refused camera leaves no link behind, so later code can tell from the null pointer that
    // nothing was opened.
    EXPECT_EQ(vcam.link(), nullptr);
    EXPECT_THAT(log.texts(kLogError), ElementsAre("Can't init Digital-Camera"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, EndpointLayouts,
                         ::testing::Values(vcam::EndpointLayout::MissingInterrupt, vcam::EndpointLayout::InterruptOut));

}  // namespace
