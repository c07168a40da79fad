// SPDX-License-Identifier: GPL-3.0-or-later
// The camera's USB face: packets, zero-length packets, overflow, NAK and
// the reassembly of bulk OUT containers.

#include <string>

#include "raw_host.h"

namespace vcam_test {
namespace {

using vcam::UsbResult;

struct Read {
    size_t request;
    UsbResult result;
    size_t actual;
};

struct PacketCase {
    const char* name;
    bool high_speed;  // 512-byte packets, else 64
    size_t phase;     // length of the data container sent
    std::vector<Read> reads;
};

class Packetisation : public RawHost, public ::testing::WithParamInterface<PacketCase> {};

// A data phase of exactly the wanted length: a partial-object block of a
// picture whose bytes the test chose.
TEST_P(Packetisation, SplitsPhaseAsAHostControllerSeesIt) {
    const PacketCase& c = GetParam();
    vcam::CameraOptions o;
    o.high_speed = c.high_speed;
    plug(o);
    openSession();
    enterShootingMode();
    std::vector<uint8_t> picture(4096);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
    camera->setNextPicture(picture);
    const uint32_t handle = captureAndWait();
    ASSERT_NE(handle, 0u);

    write(Pack(1, 0x901B, 99, {handle, 0, static_cast<uint32_t>(c.phase - 12), 1}));
    std::vector<uint8_t> got;
    for (const Read& r : c.reads) {
        std::vector<uint8_t> buf(r.request);
        auto res = device().tryIn(kBulkIn, buf.data(), buf.size());
        EXPECT_EQ(res.result, r.result) << "request " << r.request;
        EXPECT_EQ(res.actual, r.actual) << "request " << r.request;
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(res.actual));
    }
    if (c.reads.back().result == UsbResult::Ok) {
        ASSERT_GE(got.size(), 12u);
        EXPECT_EQ(Parse(got).payload, std::vector<uint8_t>(picture.begin(), picture.begin() + (c.phase - 12)));
    }
    // The response is a phase of its own: it never shares a transfer with
    // the data, and after an overflow the rest of the data is not resent.
    std::vector<uint8_t> buf(512);
    auto res = device().tryIn(kBulkIn, buf.data(), buf.size());
    if (c.reads.back().result == UsbResult::Overflow && res.actual != 16) {
        while (res.result == UsbResult::Ok && res.actual != 16) res = device().tryIn(kBulkIn, buf.data(), buf.size());
    }
    ASSERT_EQ(res.result, UsbResult::Ok);
    ASSERT_EQ(res.actual, 16u);
    buf.resize(16);
    EXPECT_EQ(Parse(buf).code, 0x2001);
    EXPECT_EQ(Parse(buf).tid, 99u);
    EXPECT_EQ(device().tryIn(kBulkIn, buf.data(), buf.size()).result, UsbResult::Nak);
}

const PacketCase kPacketCases[] = {
    {"ShortPacketEndsTransfer", true, 100, {{512, UsbResult::Ok, 100}}},
    {"ExactPacketThenZlp", true, 512, {{512, UsbResult::Ok, 512}, {512, UsbResult::Ok, 0}}},
    {"TwoPacketsThenZlp", true, 1024, {{512, UsbResult::Ok, 512}, {512, UsbResult::Ok, 512}, {512, UsbResult::Ok, 0}}},
    {"ZlpEndsLargeRequest", true, 1024, {{4096, UsbResult::Ok, 1024}}},
    {"FirstPacketThenRest", true, 1000, {{512, UsbResult::Ok, 512}, {488, UsbResult::Ok, 488}}},
    {"WholePhaseInOneRequest", true, 1000, {{4096, UsbResult::Ok, 1000}}},
    {"RestAsMultipleOfPacket",
     true,
     1536,
     {{512, UsbResult::Ok, 512}, {1024, UsbResult::Ok, 1024}, {512, UsbResult::Ok, 0}}},
    {"PacketLargerThanRequest", true, 600, {{100, UsbResult::Overflow, 100}}},
    {"SecondPacketOverflows", true, 600, {{520, UsbResult::Overflow, 520}}},
    {"FullSpeedShort", false, 100, {{64, UsbResult::Ok, 64}, {64, UsbResult::Ok, 36}}},
    {"FullSpeedOneRequest", false, 100, {{512, UsbResult::Ok, 100}}},
    {"FullSpeedMultipleThenZlp", false, 128, {{512, UsbResult::Ok, 128}}},
    {"FullSpeedExactThenZlp", false, 64, {{64, UsbResult::Ok, 64}, {64, UsbResult::Ok, 0}}},
    {"FullSpeedOverflow", false, 100, {{32, UsbResult::Overflow, 32}}},
};

INSTANTIATE_TEST_SUITE_P(UsbFace, Packetisation, ::testing::ValuesIn(kPacketCases),
                         [](const auto& info) { return std::string(info.param.name); });

class UsbFace : public RawHost {};

TEST_F(UsbFace, NothingToSendNaksUntilTheTimeoutOnTheManualClock) {
    plug();
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(device().tryIn(kBulkIn, buf.data(), buf.size()).result, UsbResult::Nak);
    EXPECT_EQ(device().tryIn(kInterruptIn, buf.data(), buf.size()).result, UsbResult::Nak);
    const auto before = clock->now();
    auto r = device().in(kBulkIn, buf.data(), buf.size(), kNakTimeout);
    EXPECT_EQ(r.result, UsbResult::Timeout);
    EXPECT_EQ(r.actual, 0u);
    EXPECT_EQ(clock->now() - before, kNakTimeout);
}

TEST_F(UsbFace, InterruptEventsComeInPiecesOfThePacketSize) {
    vcam::CameraOptions o;
    o.interrupt_packet_size = 8;
    plug(o);
    openSession();
    ASSERT_EQ(rc(0x1016, {0xD045}, U16(4)), 0x2001);  // queues 0x4006 with one parameter: 16 bytes
    std::vector<uint8_t> buf(24);
    auto a = device().tryIn(kInterruptIn, buf.data(), 8);
    auto b = device().tryIn(kInterruptIn, buf.data() + 8, 16);
    ASSERT_EQ(a.result, UsbResult::Ok);
    EXPECT_EQ(a.actual, 8u);
    EXPECT_EQ(b.actual, 8u);                                            // the second full packet ends the request...
    EXPECT_EQ(device().tryIn(kInterruptIn, buf.data(), 8).actual, 0u);  // ...and a zero-length packet follows
    buf.resize(16);
    Container ev = Parse(buf);
    EXPECT_EQ(ev.code, 0x4006);
    EXPECT_EQ(ev.params, std::vector<uint32_t>{0xD045});
}

TEST_F(UsbFace, BulkOutIsCutIntoContainersByTheirLengthFields) {
    plug();
    openSession();
    // An owner name of 254 characters: a data container of 521 bytes, sent
    // as the host library does (header plus 500 payload bytes, then the
    // rest), right behind a command that came byte by byte.
    const std::string owner(254, 'x');
    std::vector<uint8_t> payload = {255};
    for (char ch : owner) payload.insert(payload.end(), {static_cast<uint8_t>(ch), 0});
    payload.insert(payload.end(), {0, 0});
    const std::vector<uint8_t> cmd = Pack(1, 0x1016, 7, {0xD033});
    for (uint8_t byte : cmd) write({byte});
    const std::vector<uint8_t> data = Pack(2, 0x1016, 7, {}, payload);
    write(std::vector<uint8_t>(data.begin(), data.begin() + 512));
    write(std::vector<uint8_t>(data.begin() + 512, data.end()));
    auto resp = readContainer();
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->code, 0x2001);
    EXPECT_EQ(resp->tid, 7u);
    EXPECT_EQ(camera->propertyText(0xD033), owner);

    // Two containers in one transfer are two requests.
    std::vector<uint8_t> two = Pack(1, 0x1015, 8, {0xD001});
    const std::vector<uint8_t> second = Pack(1, 0x1015, 9, {0xD002});
    two.insert(two.end(), second.begin(), second.end());
    write(two);
    EXPECT_EQ(readContainer()->type, 2);
    EXPECT_EQ(readContainer()->code, 0x2001);
    EXPECT_EQ(readContainer()->code, 0x200A);
}

TEST_F(UsbFace, ControlRequestsAndDescriptors) {
    vcam::CameraOptions o;
    o.initial_alternate = 1;
    plug(o);
    uint8_t buf[256] = {};
    auto r = device().control({0x80, vcam::kReqGetDescriptor, 0x0100, 0, 18}, buf);
    ASSERT_EQ(r.actual, 18u);
    EXPECT_EQ(buf[8] | buf[9] << 8, 0x04A9);
    r = device().control({0x80, vcam::kReqGetDescriptor, 0x0200, 0, 255}, buf);
    ASSERT_GE(r.actual, 9u);
    EXPECT_EQ(static_cast<size_t>(buf[2] | buf[3] << 8), r.actual);  // total length covers both settings
    EXPECT_EQ(r.actual, 9u + 2 * (9 + 3 * 7));

    EXPECT_EQ(device().control({0x81, vcam::kReqGetInterface, 0, 0, 1}, buf).actual, 1u);
    EXPECT_EQ(buf[0], 1);
    // Setting 1 has no bulk IN pipe the camera serves from: its third
    // endpoint is isochronous, and the data endpoints of setting 0 stall.
    std::vector<uint8_t> in(512);
    EXPECT_EQ(device().tryIn(kInterruptIn, in.data(), in.size()).result, UsbResult::Stall);
    EXPECT_EQ(device().control({0x01, vcam::kReqSetInterface, 0, 0, 0}, buf).result, UsbResult::Ok);
    EXPECT_EQ(device().currentAlternate(0), 0);
    EXPECT_EQ(device().control({0x01, vcam::kReqSetInterface, 5, 0, 0}, buf).result, UsbResult::Stall);

    device().haltEndpoint(kBulkIn);
    EXPECT_EQ(device().tryIn(kBulkIn, in.data(), in.size()).result, UsbResult::Stall);
    EXPECT_EQ(device().control({0x02, vcam::kReqClearFeature, 0, kBulkIn, 0}, buf).result, UsbResult::Ok);
    EXPECT_EQ(device().tryIn(kBulkIn, in.data(), in.size()).result, UsbResult::Nak);

    r = device().control({0xA1, vcam::kReqStillGetStatus, 0, 0, 4}, buf);
    EXPECT_EQ(r.actual, 4u);
    EXPECT_EQ(buf[2] | buf[3] << 8, 0x2001);
}

TEST_F(UsbFace, BusResetReturnsTheDeviceToItsDefaultState) {
    vcam::CameraOptions o;
    o.initial_alternate = 1;
    plug(o);
    ASSERT_EQ(device().control({0x01, vcam::kReqSetInterface, 0, 0, 0}, nullptr).result, UsbResult::Ok);
    openSession();
    enterShootingMode();
    ASSERT_EQ(device().control({0x01, vcam::kReqSetInterface, 1, 0, 0}, nullptr).result, UsbResult::Ok);
    device().haltEndpoint(kBulkOut);
    device().busReset();
    EXPECT_EQ(device().currentAlternate(0), 0);
    EXPECT_FALSE(device().endpointHalted(kBulkOut));
    EXPECT_FALSE(camera->sessionOpen());
    EXPECT_FALSE(camera->inShootingMode());
    EXPECT_EQ(rc(0x1004, {}), 0x2003);  // nothing left over from before, and no session
}

}  // namespace
}  // namespace vcam_test
