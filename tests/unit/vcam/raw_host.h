// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A bare host for driving a virtual camera with raw PTP containers over its
// USB face, on a manual clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "vcam/virtual_bus.h"

namespace vcam_test {

// Acts as the USB host for a virtual camera that a test plugs into the bus. Pack and Parse turn
// PTP containers into bytes and back, and transact builds on them: it writes a command, then the
// data if there is some, reads back the answer and checks that the response carries the
// transaction id it sent. The named helpers go through transact by way of rc, so they share the
// running tid. A test calls plug before anything else, because camera is null until then, and
// commonly opens the session and enters shooting mode next.
inline constexpr uint8_t kBulkIn = 0x81;
inline constexpr uint8_t kBulkOut = 0x02;
inline constexpr uint8_t kInterruptIn = 0x83;
inline constexpr vcam::Micros kNakTimeout = std::chrono::milliseconds(5000);

struct Container {
    uint32_t length = 0;
    uint16_t type = 0;
    uint16_t code = 0;
    uint32_t tid = 0;
    std::vector<uint32_t> params;  // command, response, event
    std::vector<uint8_t> payload;  // data
};

// Writes each field low byte first. The length counts the 12-byte header too, so a command with
// one parameter states 12 + 4 = 16.
inline std::vector<uint8_t> Pack(uint16_t type, uint16_t code, uint32_t tid, const std::vector<uint32_t>& params,
                                 const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> b;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(12 + 4 * params.size() + payload.size()), 4);
    put(type, 2);
    put(code, 2);
    put(tid, 4);
    for (uint32_t p : params) put(p, 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Fewer than 12 bytes give an all-zero Container. The stated length is copied without being
// compared with b, which lets readContainer parse a first chunk to learn how much is still to
// come. Outside type 2, a tail shorter than 4 bytes is dropped.
inline Container Parse(const std::vector<uint8_t>& b) {
    Container c;
    if (b.size() < 12) return c;
    auto get = [&](size_t off, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(b[off + i]) << (8 * i);
        return v;
    };
    c.length = get(0, 4);
    c.type = static_cast<uint16_t>(get(4, 2));
    c.code = static_cast<uint16_t>(get(6, 2));
    c.tid = get(8, 4);
    if (c.type == 2) {
        c.payload.assign(b.begin() + 12, b.end());
    } else {
        for (size_t off = 12; off + 4 <= b.size(); off += 4) c.params.push_back(get(off, 4));
    }
    return c;
}

struct Reply {
    Container response;
    std::optional<Container> data;
};

class RawHost : public ::testing::Test {
protected:
    std::shared_ptr<vcam::ManualClock> clock = vcam::MakeManualClock();
    std::shared_ptr<vcam::VirtualBus> bus = std::make_shared<vcam::VirtualBus>(clock);
    vcam::VirtualCamera* camera = nullptr;
    uint32_t tid = 0;

    // The shutter button timer stays off unless a test asks for it.
    vcam::VirtualCamera& plug(vcam::CameraOptions options = {}, bool button_timer = false) {
        if (!button_timer) options.button_seconds = 0;
        camera = &bus->addCamera(options);
        return *camera;
    }
    vcam::VirtualDevice& device() { return camera->device(); }

    void write(const std::vector<uint8_t>& bytes) {
        auto r = device().out(kBulkOut, bytes.data(), bytes.size());
        ASSERT_EQ(r.result, vcam::UsbResult::Ok);
    }
    // One whole container from bulk IN, read the way the host library does:
    // 512 bytes, then the rest; an empty read (a zero-length packet) first
    // is stepped over.
    std::optional<Container> readContainer() {
        std::vector<uint8_t> buf(512);
        auto r = device().in(kBulkIn, buf.data(), buf.size(), kNakTimeout);
        if (r.result == vcam::UsbResult::Ok && r.actual == 0)
            r = device().in(kBulkIn, buf.data(), buf.size(), kNakTimeout);
        if (r.result != vcam::UsbResult::Ok || r.actual < 12) return std::nullopt;
        buf.resize(r.actual);
        // Only the header matters here. A container of 1000 bytes arrives as 512, and the second
        // read then asks for the remaining 488.
        const uint32_t length = Parse(buf).length;
        if (length > buf.size()) {
            std::vector<uint8_t> rest(length - buf.size());
            auto r2 = device().in(kBulkIn, rest.data(), rest.size(), kNakTimeout);
            if (r2.result != vcam::UsbResult::Ok) return std::nullopt;
            rest.resize(r2.actual);
            buf.insert(buf.end(), rest.begin(), rest.end());
        }
        return Parse(buf);
    }
    Reply transact(uint16_t op, std::vector<uint32_t> params = {}, std::optional<std::vector<uint8_t>> out = {}) {
        // The id is taken before anything is sent, so command, data and response share it and the
        // next call gets a fresh one.
        const uint32_t t = tid++;
        write(Pack(1, op, t, params));
        if (out) write(Pack(2, op, t, {}, *out));
        Reply reply;
        auto first = readContainer();
        EXPECT_TRUE(first);
        if (!first) return reply;
        if (first->type == 2) {
            reply.data = first;
            auto second = readContainer();
            // Without a second container the response stays zeroed, so the type check below fails
            // as well.
            EXPECT_TRUE(second);
            if (second) reply.response = *second;
        } else {
            reply.response = *first;
        }
        EXPECT_EQ(reply.response.type, 3);
        EXPECT_EQ(reply.response.tid, t);
        return reply;
    }
    uint16_t rc(uint16_t op, std::vector<uint32_t> params = {}, std::optional<std::vector<uint8_t>> out = {}) {
        return transact(op, std::move(params), std::move(out)).response.code;
    }
    static std::vector<uint8_t> U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

    // Interrupt events queued so far.
    std::vector<Container> events() {
        std::vector<Container> out;
        // tryIn does not wait, so the loop ends at the first read that is not Ok. Calling this and
        // ignoring the result empties the queue.
        for (;;) {
            std::vector<uint8_t> buf(64);
            auto r = device().tryIn(kInterruptIn, buf.data(), buf.size());
            if (r.result != vcam::UsbResult::Ok) return out;
            buf.resize(r.actual);
            out.push_back(Parse(buf));
        }
    }

    void openSession() { ASSERT_EQ(rc(0x1002, {1}), 0x2001); }
    void enterShootingMode() {
        // The value 4 has to be in place first, since 0x9008 is refused without it.
        ASSERT_EQ(rc(0x1016, {0xD045}, U16(4)), 0x2001);
        ASSERT_EQ(rc(0x9008), 0x2001);
    }
    // Captures into memory and polls until the transfer request; the handle
    // or 0.
    uint32_t captureAndWait(int max_polls = 100) {
        EXPECT_EQ(rc(0x1016, {0xD029}, U16(3)), 0x2001);
        EXPECT_EQ(rc(0x901A), 0x2001);
        for (int i = 0; i < max_polls; ++i) {
            Reply r = transact(0x9013);
            // The payload of a 0x9013 reply is itself a whole event container. 16 bytes are its
            // 12-byte header and one parameter, which makes at(0) valid below.
            if (r.data && r.data->payload.size() >= 16) {
                Container ev = Parse(r.data->payload);
                if (ev.type == 4 && ev.code == 0xC009) return ev.params.at(0);
            }
        }
        return 0;
    }
};

}  // namespace vcam_test
