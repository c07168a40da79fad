// SPDX-License-Identifier: GPL-3.0-or-later
// The interrupt event read: whole packets are taken from the pipe and the
// PTP library's 8-byte and rest requests are served from them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ptp/ptp.h"
#include "fake_stack.h"
#include "core/usb/camera_session.h"

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Le;
using Bytes = std::vector<unsigned char>;

namespace {

// Queues interrupt packets on a fake stack and checks what PsdCheckInterrupt makes of them. Event
// builds a container, Queue cuts it into packets, and ReadLikeLibrary collects it again with two
// requests. Bytes left over from a packet stay with the link between calls, so some tests stop or
// cut a container halfway and look at what the next read gets. Open must succeed before a read,
// and TearDown closes the link.
Bytes Event(uint16_t code, uint32_t transaction, std::vector<uint32_t> params) {
    // The header takes 12 bytes: length 4, type 2, code 2 and transaction 4. Three parameters make
    // it 24.
    uint32_t length = 12 + 4 * static_cast<uint32_t>(params.size());
    Bytes b;
    auto put32 = [&](uint32_t v) {
        // Low byte first, as PTP over USB wants it: 24 becomes 18 00 00 00 in hex.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put32(length);
    b.push_back(4);
    b.push_back(0);
    b.push_back(code & 0xFF);
    b.push_back(code >> 8);
    put32(transaction);
    for (uint32_t p : params) put32(p);
    return b;
}

// Cuts a container into interrupt packets of the endpoint's size, with a
// zero-length packet after a container of whole packets.
void Queue(fake::Stack& s, const Bytes& container, size_t mps) {
    // 24 bytes at packet size 16 give packets of 16 and 8. At size 8 they give three full packets
    // and then the empty one.
    for (size_t at = 0; at < container.size(); at += mps)
        s.interruptPackets.push_back(
            {Bytes(container.begin() + at, container.begin() + std::min(at + mps, container.size()))});
    if (container.size() % mps == 0) s.interruptPackets.push_back({});
}

class EventLink : public ::testing::Test {
protected:
    // Must run before a read, since it creates the link. The ASSERT leaves only this function, so
    // after a failure link stays null and TearDown skips the close.
    void Open(uint32_t mps) {
        m_mps = mps;
        stack.device({{stack.cameraInterface(mps)}});
        CameraRecord r;
        r.vendor = kCanonVendorId;
        r.product = 0x3000;
        link = InitPoseidon(stack, r);
        ASSERT_NE(link, nullptr);
        InitPtpParams(link, &params);
    }
    void TearDown() override {
        if (link) ExitPoseidon(link);
    }
    uint32_t mps() const { return m_mps; }

    // Reads one event the way the PTP library does: 8 bytes, then the rest
    // its length field announces. Returns the bytes delivered.
    Bytes ReadLikeLibrary() {
        unsigned char buf[24] = {};
        int n = PsdCheckInterrupt(buf, 8, link);
        if (n <= 0) return {};
        uint32_t length = buf[0] | buf[1] << 8 | buf[2] << 16 | buf[3] << 24;
        // The upper limit keeps the second read inside buf: 8 bytes plus at most 16 more. A
        // container cut short simply adds fewer bytes to n.
        if (n == 8 && length > 8 && length <= 24) {
            int rest = PsdCheckInterrupt(buf + 8, length - 8, link);
            if (rest > 0) n += rest;
        }
        return Bytes(buf, buf + n);
    }

    fake::Stack stack;
    UsbLink* link = nullptr;
    PTPParams params{};

private:
    uint32_t m_mps = 0;
};

class EventRead : public EventLink, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override { Open(GetParam()); }
};

TEST_P(EventRead, DeliversEachContainerWhole) {
    // The sizes cover both endings: at packet size 8, the 24 and 16 byte containers are followed
    // by an empty packet, the 12 byte one ends in a short packet. The empty packets must not show
    // up as events.
    Bytes full = Event(0x4006, 7, {0xD029, 0, 0});  // 24 bytes
    Bytes small = Event(0xC00B, 8, {});             // 12 bytes
    Bytes one = Event(0x400C, 9, {1});              // 16 bytes
    Queue(stack, full, mps());
    Queue(stack, small, mps());
    Queue(stack, one, mps());

    EXPECT_EQ(ReadLikeLibrary(), full);
    EXPECT_EQ(ReadLikeLibrary(), small);
    EXPECT_EQ(ReadLikeLibrary(), one);
    EXPECT_EQ(ReadLikeLibrary(), Bytes{});
    // Whole packets only: a smaller request would end in an overflow.
    EXPECT_THAT(stack.interruptRequests, Each(std::min<size_t>(mps(), kEventPacketMax)));
}

TEST_P(EventRead, NothingPendingReturnsZeroPromptly) {
    unsigned char buf[8];
    EXPECT_EQ(PsdCheckInterrupt(buf, 8, link), 0);
    EXPECT_EQ(PsdCheckInterrupt(buf, 8, link), 0);
    // Each holds for an empty list too, so this makes sure that the pipe was really asked.
    ASSERT_FALSE(stack.interruptTimeouts.empty());
    EXPECT_THAT(stack.interruptTimeouts, Each(Le(50u)));
}

TEST_F(EventLink, ContainerCutShortDoesNotSwallowTheNextEvent) {
    Open(64);
    Bytes cut = Event(0x4006, 1, {0xD029, 0, 0});  // announces 24 bytes
    cut.resize(16);                                // one short packet of 16
    stack.interruptPackets.push_back({cut});
    Bytes next = Event(0xC00B, 2, {});
    stack.interruptPackets.push_back({next});

    // The second request asks for 16 bytes, but the short packet holds only 8 more. The read has
    // to stop there and leave the next packet alone.
    EXPECT_EQ(ReadLikeLibrary(), cut);
    EXPECT_EQ(ReadLikeLibrary(), next);
}

TEST_P(EventRead, FailingPipeIsAnError) {
    stack.interruptPackets.push_back({{}, platform::usb::kUsbErrNoDevice});
    unsigned char buf[8];
    EXPECT_LT(PsdCheckInterrupt(buf, 8, link), 0);
}

// At size 8 each of the test's events spans several packets, while at 64 and 512 one packet holds
// a whole event.
INSTANTIATE_TEST_SUITE_P(PacketSizes, EventRead, ::testing::Values(8u, 16u, 64u, 512u),
                         [](const auto& info) { return "mps" + std::to_string(info.param); });

TEST_F(EventLink, NewSessionForgetsAHalfReadContainer) {
    Open(64);
    stack.interruptPackets.push_back({Event(0x4006, 1, {0xD029, 0, 0})});
    unsigned char buf[24];
    ASSERT_EQ(PsdCheckInterrupt(buf, 8, link), 8);

    // 16 bytes of the first event are still held by the link here, and starting a new session must
    // drop them.
    InitPtpParams(link, &params);
    stack.interruptPackets.push_back({Event(0xC00B, 2, {})});
    ASSERT_EQ(PsdCheckInterrupt(buf, 8, link), 8);
    // Bytes 6 and 7 hold the code, 0xC00B, low byte first. Left-over bytes of the first event
    // would put zeros here.
    EXPECT_EQ(buf[6], 0x0B);
    EXPECT_EQ(buf[7], 0xC0);
}

}  // namespace
