// SPDX-License-Identifier: GPL-3.0-or-later
// The PTP responder driven with raw containers.

#include <algorithm>
#include <string>

#include "raw_host.h"

namespace vcam_test {
namespace {

// Sends single PTP operations to the camera and checks response codes, data phases, queued events
// and the trace. The tests run in the order a real session needs: plug, open the session, enter
// shooting mode, then capture or viewfinder work, with refusals checked where a step is left out.
// Two parameterised fixtures run tables of property writes and viewfinder frames through the same
// host. Events pile up until they are read, so tests that count them first drain what their setup
// left behind.
class Responder : public RawHost {};

TEST_F(Responder, SessionRulesAndTransactionIds) {
    plug();
    // Starting away from 0 shows that ids are echoed and not counted by the camera: transact
    // expects 41 back first, then 42, and so on.
    tid = 41;
    EXPECT_EQ(rc(0x1004), 0x2003);  // needs a session
    Reply info = transact(0x1001);  // does not
    EXPECT_EQ(info.response.code, 0x2001);
    ASSERT_TRUE(info.data);
    EXPECT_EQ(info.data->payload.at(0) | info.data->payload.at(1) << 8, 100);  // standard version
    EXPECT_EQ(rc(0x1002, {1}), 0x2001);
    // Opening again is refused but leaves the session open, so the close further down still
    // succeeds.
    EXPECT_EQ(rc(0x1002, {1}), 0x201E);
    EXPECT_EQ(rc(0x9999), 0x2005);
    EXPECT_EQ(rc(0x1003), 0x2001);
    EXPECT_FALSE(camera->sessionOpen());
}

TEST_F(Responder, ShootingModeNeedsTheEntryValue) {
    plug();
    openSession();
    EXPECT_EQ(rc(0x9008), 0x2019);
    EXPECT_EQ(rc(0x901A), 0x2019);  // no capture outside shooting mode
    EXPECT_EQ(rc(0x9009), 0x2019);
    // The camera accepts 1 as a value, yet it does not unlock 0x9008; only the later write of 4
    // does.
    EXPECT_EQ(rc(0x1016, {0xD045}, U16(1)), 0x2001);
    EXPECT_EQ(rc(0x9008), 0x2019);
    // Drops what is queued so far, so that the count below covers only the next three commands.
    events();
    EXPECT_EQ(rc(0x1016, {0xD045}, U16(4)), 0x2001);
    EXPECT_EQ(rc(0x9008), 0x2001);
    EXPECT_EQ(rc(0x9008), 0x2001);  // again: still in shooting mode
    EXPECT_TRUE(camera->inShootingMode());
    std::vector<Container> ev = events();
    // Three commands give two events: 0x4006 for the property write and 0x400C for entering. The
    // repeated 0x9008 adds none.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].code, 0x4006);
    EXPECT_EQ(ev[1].code, 0x400C);
    EXPECT_EQ(rc(0x900B), 0x2001);
    EXPECT_EQ(rc(0x9009), 0x2001);
    EXPECT_FALSE(camera->viewfinderOn());
    EXPECT_EQ(events().at(0).code, 0x400C);
    // The mode was left just above, so leaving again is refused.
    EXPECT_EQ(rc(0x9009), 0x2019);
}

TEST_F(Responder, CaptureTransferRequestAndPartialDownloadWithRelease) {
    vcam::CameraOptions o;
    o.picture_bytes = 25000;
    plug(o);
    openSession();
    enterShootingMode();
    events();
    ASSERT_EQ(rc(0x1016, {0xD029}, U16(3)), 0x2001);
    ASSERT_EQ(rc(0x901A), 0x2001);
    // Two polls with other events, then the request on the third.
    std::vector<uint16_t> seen;
    uint32_t handle = 0;
    // With the default options the transfer request comes on the third poll. A poll without data
    // ends the test here, so seen holds three codes afterwards.
    for (int i = 0; i < 3; ++i) {
        Reply r = transact(0x9013);
        EXPECT_EQ(r.response.code, 0x2001);
        ASSERT_TRUE(r.data);
        Container ev = Parse(r.data->payload);
        EXPECT_EQ(ev.type, 4);
        seen.push_back(ev.code);
        if (ev.code == 0xC009) handle = ev.params.at(0);
    }
    EXPECT_NE(seen[0], 0xC009);
    EXPECT_NE(seen[1], 0xC009);
    EXPECT_EQ(seen[2], 0xC009);
    ASSERT_NE(handle, 0u);
    // 28 is the 12-byte data header plus the 16-byte event container inside it, which is 12 bytes
    // and one parameter.
    EXPECT_NE(camera->traceText().find("len=28 event=0xC009\n"), std::string::npos);
    Reply after = transact(0x9013);
    EXPECT_FALSE(after.data);  // nothing pending: no data phase
    std::vector<Container> ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().code, 0x400D);

    Reply size = transact(0x9001, {handle, 0});
    ASSERT_EQ(size.response.params.at(0), 25000u);
    std::vector<uint8_t> file;
    // Each row is offset, size and flag. The flag is 1 on the first block, 2 in between and 3 on
    // the last, and the sizes add up to 25000. It is the 3 that makes the camera let go of the
    // picture.
    const uint32_t blocks[][3] = {{0, 10000, 1}, {10000, 10000, 2}, {20000, 5000, 3}};
    for (const auto& b : blocks) {
        Reply r = transact(0x901B, {handle, b[0], b[1], b[2]});
        ASSERT_EQ(r.response.code, 0x2001);
        ASSERT_TRUE(r.data);
        // The response reports how many bytes the block carried.
        EXPECT_EQ(r.response.params.at(0), b[1]);
        file.insert(file.end(), r.data->payload.begin(), r.data->payload.end());
    }
    const std::vector<uint8_t> picture = camera->lastPicture();
    EXPECT_EQ(file, picture);
    ASSERT_GE(picture.size(), 4u);
    // A JPEG starts with FF D8 and ends with FF D9, so a lost first or last block would show here.
    EXPECT_EQ(picture[0], 0xFF);
    EXPECT_EQ(picture[1], 0xD8);
    EXPECT_EQ(picture[picture.size() - 2], 0xFF);
    EXPECT_EQ(picture[picture.size() - 1], 0xD9);
    EXPECT_EQ(rc(0x9001, {handle, 0}), 0x2009);  // released
    EXPECT_EQ(rc(0x901B, {handle, 0, 10, 1}), 0x2009);
}

TEST_F(Responder, LastFlagReleasesAndAbandonedPicturesAreBounded) {
    vcam::CameraOptions o;
    o.max_pending_pictures = 2;
    plug(o);
    openSession();
    enterShootingMode();
    camera->setNextPicture(std::vector<uint8_t>(30000, 0x55));
    uint32_t first = captureAndWait();
    ASSERT_NE(first, 0u);
    Reply r = transact(0x901B, {first, 0, 10000, 3});  // last flag before the last byte
    EXPECT_EQ(r.response.params.at(0), 10000u);
    // The flag 3 above released the picture after 10000 of its 30000 bytes, so its handle is
    // already unknown.
    EXPECT_EQ(rc(0x901B, {first, 10000, 10000, 2}), 0x2009);

    // Neither of these is downloaded, so both stay pending. The first picture was released and no
    // longer counts towards the limit of 2.
    EXPECT_NE(captureAndWait(), 0u);
    EXPECT_NE(captureAndWait(), 0u);
    EXPECT_EQ(camera->pendingPictureCount(), 2u);
    EXPECT_EQ(rc(0x901A), 0x2019);  // full
}

TEST_F(Responder, TransferRequestOnTheNthPollOrNever) {
    // 0 stands for never: at stays 0 through all 120 polls and so equals n. The loop limit must
    // stay above 100 for the middle case.
    for (uint32_t n : {1u, 100u, 0u}) {
        SCOPED_TRACE(n);
        // A new bus for each round keeps the earlier camera and its poll count out of the next
        // one.
        bus = std::make_shared<vcam::VirtualBus>(clock);
        tid = 0;
        vcam::CameraOptions o;
        o.transfer_request_poll = n;
        plug(o);
        openSession();
        enterShootingMode();
        ASSERT_EQ(rc(0x1016, {0xD029}, U16(3)), 0x2001);
        ASSERT_EQ(rc(0x901A), 0x2001);
        uint32_t at = 0;
        for (uint32_t poll = 1; poll <= 120 && !at; ++poll) {
            Reply r = transact(0x9013);
            if (r.data && Parse(r.data->payload).code == 0xC009) at = poll;
        }
        EXPECT_EQ(at, n);
    }
}

TEST_F(Responder, TransferRequestWithAnotherContainerTypeAndEmptyCheckEventData) {
    vcam::CameraOptions o;
    o.transfer_request_poll = 1;
    o.transfer_request_type = 2;
    o.check_event_empty_data = true;
    plug(o);
    openSession();
    enterShootingMode();
    ASSERT_EQ(rc(0x1016, {0xD029}, U16(3)), 0x2001);
    ASSERT_EQ(rc(0x901A), 0x2001);
    Reply r = transact(0x9013);
    ASSERT_TRUE(r.data);
    EXPECT_EQ(Parse(r.data->payload).code, 0xC009);
    // With type 2, Parse puts the handle into payload and leaves params empty, so captureAndWait
    // would not recognise this request.
    EXPECT_EQ(Parse(r.data->payload).type, 2);
    // Nothing is pending now. This option makes the camera send a data phase with no payload,
    // where by default it sends none.
    Reply empty = transact(0x9013);
    ASSERT_TRUE(empty.data);
    EXPECT_TRUE(empty.data->payload.empty());
}

// One property write: the raw bytes sent, the response code expected, and whether the write should
// queue a 0x4006 event.
struct SetCase {
    const char* name;
    uint16_t code;
    std::vector<uint8_t> value;
    uint16_t expect;
    bool event;
};

class PropertySet : public RawHost, public ::testing::WithParamInterface<SetCase> {};

TEST_P(PropertySet, ChecksWidthEnumerationAndAccess) {
    const SetCase& c = GetParam();
    plug();
    openSession();
    EXPECT_EQ(rc(0x1016, {c.code}, c.value), c.expect);
    std::vector<Container> ev = events();
    EXPECT_EQ(ev.size(), c.event ? 1u : 0u);
    // The size check above does not stop the test, so an empty list must be ruled out before
    // ev[0].
    if (c.event && !ev.empty()) {
        EXPECT_EQ(ev[0].code, 0x4006);
        EXPECT_EQ(ev[0].params, std::vector<uint32_t>{c.code});
    }
}

// The second row shows that 0xD001 starts at 1, as writing 1 changes nothing. Strings begin with a
// count of 16-bit characters that includes the terminator: 3 for A, B and 0 makes 1 + 6 = 7 bytes.
// The row with count 2 has the right size but no final zero, and the short one has 3 bytes where 7
// are needed.
const SetCase kSetCases[] = {
    {"EnumeratedValueChanges", 0xD001, {0x00}, 0x2001, true},
    {"SameValueNoEvent", 0xD001, {0x01}, 0x2001, false},
    {"ValueNotInEnumeration", 0xD013, {0x05}, 0x201C, false},
    {"WrongWidth", 0xD001, {0x00, 0x00}, 0x201C, false},
    {"SixteenBitValue", 0xD01C, {0x48, 0x00}, 0x2001, true},
    {"ReadOnlyModel", 0xD032, {0x00}, 0x200F, false},
    {"UnknownProperty", 0xD0FF, {0x00}, 0x200A, false},
    {"OwnerString", 0xD033, {3, 'A', 0, 'B', 0, 0, 0}, 0x2001, true},
    {"OwnerStringWithoutTerminator", 0xD033, {2, 'A', 0, 'B', 0}, 0x201C, false},
    {"OwnerStringShort", 0xD033, {3, 'A', 0}, 0x201C, false},
    {"UnixTimeAnyValue", 0xD034, {1, 2, 3, 4}, 0x2001, true},
};

// The row's name becomes the end of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Responder, PropertySet, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Responder, DevicePropDescCarriesTypeFlagsAndEnumeration) {
    plug();
    openSession();
    Reply r = transact(0x1014, {0xD01C});
    ASSERT_TRUE(r.data);
    const std::vector<uint8_t>& d = r.data->payload;
    // code, type uint16, settable, factory, current, enumeration of 5
    const std::vector<uint8_t> expect = {0x1C, 0xD0, 0x04, 0x00, 0x01, 0,    0, 0,    0, 2, 5,
                                         0,    0x40, 0,    0x48, 0,    0x50, 0, 0x58, 0, 0, 0};
    // After the 2-byte code and type come one settable byte, two 2-byte values, the form byte 2
    // and the count 5, 0. The five values are 0x40, 0x48, 0x50, 0x58 and 0, which makes 22 bytes
    // in all.
    EXPECT_EQ(d, expect);
    Reply model = transact(0x1014, {0xD032});
    ASSERT_TRUE(model.data);
    // 0xFFFF is the PTP type code for a string.
    EXPECT_EQ(model.data->payload.at(2) | model.data->payload.at(3) << 8, 0xFFFF);
    EXPECT_EQ(model.data->payload.at(4), 0);  // read-only
}

// One viewfinder setup and what its JPEG frame header should say. A luma_sampling of 0x21 means 2
// across and 1 down.
struct FrameCase {
    const char* name;
    vcam::ViewfinderFormat format;
    bool no_huffman;
    int components;
    int luma_sampling;  // h << 4 | v of the first component
};

class Viewfinder : public RawHost, public ::testing::WithParamInterface<FrameCase> {};

// The frame's SOF0 segment and whether it carries Huffman tables.
TEST_P(Viewfinder, FramesAreBaselineJpegsPacedOnTheClock) {
    const FrameCase& c = GetParam();
    vcam::CameraOptions o;
    o.viewfinder_format = c.format;
    o.viewfinder_no_huffman = c.no_huffman;
    plug(o);
    openSession();
    enterShootingMode();
    EXPECT_EQ(rc(0x900B), 0x2001);
    const auto start = clock->now();
    Reply first = transact(0x901D);
    Reply second = transact(0x901D);
    // 1000000 / 15 is 66666 microseconds, measured on the manual clock, so the test itself does
    // not sleep.
    EXPECT_GE(clock->now() - start, vcam::Micros(1000000 / 15));  // the second waited for its frame
    for (const Reply* r : {&first, &second}) {
        ASSERT_TRUE(r->data);
        const std::vector<uint8_t>& j = r->data->payload;
        EXPECT_EQ(r->response.params.at(0), j.size());
        bool sof = false, dht = false;
        // Walks the JPEG segments from behind the two-byte start marker. The big-endian length
        // counts itself but not the FF and marker bytes, hence the extra 2: a length of 17 moves i
        // by 19. The walk stops at 0xDA, because coded image data follows that segment and has no
        // such lengths.
        for (size_t i = 2; i + 4 < j.size() && j[i] == 0xFF && j[i + 1] != 0xDA; i += 2 + (j[i + 2] << 8 | j[i + 3])) {
            if (j[i + 1] == 0xC4) dht = true;
            if (j[i + 1] == 0xC0) {
                sof = true;
                // In this segment, height is at i + 5, width at i + 7, the component count at i +
                // 9 and the first component's sampling at i + 11.
                EXPECT_EQ(j[i + 5] << 8 | j[i + 6], 240);
                EXPECT_EQ(j[i + 7] << 8 | j[i + 8], 320);
                EXPECT_EQ(j[i + 9], c.components);
                EXPECT_EQ(j[i + 11], c.luma_sampling);
            }
        }
        EXPECT_TRUE(sof);
        EXPECT_EQ(dht, !c.no_huffman);
    }
    EXPECT_NE(first.data->payload, second.data->payload);  // the pattern moves
    EXPECT_EQ(rc(0x900C), 0x2001);
    EXPECT_EQ(rc(0x901D), 0x2019);
}

const FrameCase kFrameCases[] = {
    {"Yuv422", vcam::ViewfinderFormat::Yuv422, false, 3, 0x21},
    {"Yuv420", vcam::ViewfinderFormat::Yuv420, false, 3, 0x22},
    {"Grey", vcam::ViewfinderFormat::Grey, false, 1, 0x11},
    {"NoHuffmanTables", vcam::ViewfinderFormat::Yuv422, true, 3, 0x21},
};

INSTANTIATE_TEST_SUITE_P(Responder, Viewfinder, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Responder, ShutterButtonTimerInShootingMode) {
    vcam::CameraOptions o;
    o.button_seconds = 3;
    // Without true, plug would set button_seconds back to 0 and no event would come.
    plug(o, true);
    openSession();
    enterShootingMode();
    EXPECT_FALSE(transact(0x9013).data);
    clock->advance(std::chrono::milliseconds(2999));
    EXPECT_FALSE(transact(0x9013).data);
    // 2999 + 1 reaches the full 3000 ms, so the event is due now and not a millisecond earlier.
    clock->advance(std::chrono::milliseconds(1));
    Reply r = transact(0x9013);
    ASSERT_TRUE(r.data);
    EXPECT_EQ(Parse(r.data->payload).code, 0xC00B);
}

TEST_F(Responder, TraceLinesAreGreppable) {
    plug();
    openSession();
    rc(0x1016, {0xD045}, U16(4));
    rc(0x1003);
    const std::string text = camera->traceText();
    EXPECT_NE(text.find("recv CMD 0x1002 tid=0 p=0x1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("send RESP 0x2001 tid=0\n"), std::string::npos);
    // The ids run 0 for opening, 1 for the write and 2 for closing. The length 14 is the header
    // plus the two bytes of U16.
    EXPECT_NE(text.find("recv DATA 0x1016 tid=1 len=14\n"), std::string::npos);
    EXPECT_NE(text.find("send EVENT 0x4006 tid=1 p=0xD045\n"), std::string::npos);
    EXPECT_NE(text.find("recv CMD 0x1003 tid=2\n"), std::string::npos);
    std::vector<vcam::TraceEntry> t = camera->trace();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back().code, 0x2001);
    EXPECT_EQ(t.back().transaction_id, 2u);
}

TEST_F(Responder, MemoryKeepsTheLatestTraceEntriesTheSinkAll) {
    for (size_t kept : {size_t(6), size_t(0)}) {
        vcam::CameraOptions o;
        o.trace_entries = kept;
        plug(o);
        std::vector<std::string> sunk;
        camera->setTraceSink([&](const std::string& line) { sunk.push_back(line); });
        tid = 0;
        openSession();
        for (int i = 0; i < 10; ++i) rc(0x9999);  // a command and its response each

        // One 0x1002 and ten 0x9999 make 11 exchanges of two lines each.
        ASSERT_EQ(sunk.size(), 22u) << kept;
        EXPECT_EQ(sunk.front(), "recv CMD 0x1002 tid=0 p=0x1");
        std::vector<vcam::TraceEntry> t = camera->trace();
        ASSERT_EQ(t.size(), kept);
        std::string tail;
        // Sink lines come without a newline, while traceText ends each with one. With kept at 0
        // the loop does not run and tail stays empty.
        for (size_t i = sunk.size() - kept; i < sunk.size(); ++i) tail += sunk[i] + "\n";
        EXPECT_EQ(camera->traceText(), tail);
        if (kept) {
            // Six entries are the last three exchanges, ids 8, 9 and 10, so the oldest one kept is
            // the command with id 8.
            EXPECT_EQ(t.front().transaction_id, 8u);
            EXPECT_EQ(t.front().direction, vcam::TraceEntry::Direction::Received);
            EXPECT_EQ(t.back().transaction_id, 10u);
        }
        camera->clearTrace();
        rc(0x9999);
        // One more exchange adds two entries in memory, or none when kept is 0. The sink still
        // gets both lines, taking it from 22 to 24.
        EXPECT_EQ(camera->trace().size(), std::min<size_t>(kept, 2)) << kept;
        EXPECT_EQ(sunk.size(), 24u);
    }
}

}  // namespace
}  // namespace vcam_test
