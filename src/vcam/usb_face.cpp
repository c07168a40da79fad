// SPDX-License-Identifier: GPL-3.0-or-later
// The camera's USB face: bulk IN and OUT, the interrupt pipe, the
// still-image class requests and the bus reset. Containers are cut from
// the bulk OUT bytes here and handed to the responder.

#include <algorithm>
#include <cstring>

#include "vcam/camera_state.h"
#include "vcam/packing.h"
#include "vcam/ptp_codes.h"
#include "vcam/responder.h"
#include "vcam/virtual_device.h"

namespace vcam {
namespace {

using namespace detail;

constexpr uint8_t kEndpointBulkIn = 0x81;
constexpr uint8_t kEndpointBulkOut = 0x02;
constexpr uint8_t kEndpointInterruptIn = 0x83;
constexpr size_t kMaxCommandParams = 5;
constexpr size_t kMaxHostContainer = 1 << 20;  // the host sends property values, nothing large

// Drops the transaction in progress: what the camera was about to send and
// what it was collecting.
void DropTransaction(VirtualCamera::State& s) {
    s.awaitingData = false;
    s.framePending = false;
    s.bulk.phases.clear();
    s.bulk.offset = 0;
    s.received.clear();
}

}  // namespace

using namespace detail;

UsbTransferResult VirtualCamera::usbIn(uint8_t endpoint, uint8_t* buffer, size_t length) {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    if (s.hung) return {UsbResult::Nak, 0};
    if (endpoint == kEndpointBulkIn) {
        if (m_clock->now() < s.holdUntil) return {UsbResult::Nak, 0};
        ServeFrame(s, *m_clock);
        UsbTransferResult r = s.bulk.take(buffer, length);
        if (s.bulk.empty() && s.afterDrain != State::AfterDrain::Nothing) {
            switch (s.afterDrain) {
            case State::AfterDrain::Hang:
                Note(s, "fault: hang");
                s.hung = true;
                break;
            case State::AfterDrain::Replug:
                Note(s, "fault: replug after " + std::to_string(s.replugAway.count() / 1000) + " ms");
                m_device.unplugFor(s.replugAway);
                break;
            default:
                Note(s, "fault: unplug");
                m_device.unplug();
                break;
            }
            s.afterDrain = State::AfterDrain::Nothing;
        }
        return r;
    }
    if (endpoint == kEndpointInterruptIn) return s.interrupt.take(buffer, length);
    return {UsbResult::Nak, 0};  // an extra IN endpoint that never has anything
}

UsbTransferResult VirtualCamera::usbOut(uint8_t endpoint, const uint8_t* buffer, size_t length) {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    if (s.hung) return {UsbResult::Nak, 0};
    if (endpoint != kEndpointBulkOut) return {UsbResult::Ok, length};  // an extra OUT endpoint: taken, ignored
    s.received.insert(s.received.end(), buffer, buffer + length);
    while (s.received.size() >= kHeaderSize) {
        const uint32_t len = Le32(s.received.data());
        if (len < kHeaderSize || len > kMaxHostContainer) {
            Note(s, "bad container length " + std::to_string(len) + ", input dropped");
            s.received.clear();
            break;
        }
        if (s.received.size() < len) break;
        std::vector<uint8_t> c(s.received.begin(), s.received.begin() + len);
        s.received.erase(s.received.begin(), s.received.begin() + len);

        const uint16_t type = Le16(&c[4]), code = Le16(&c[6]);
        const uint32_t tid = Le32(&c[8]);
        TraceContainer(s, TraceEntry::Direction::Received, c, false);
        std::vector<uint32_t> params;
        if (type == 1)
            for (size_t off = kHeaderSize; off + 4 <= c.size() && params.size() < kMaxCommandParams; off += 4)
                params.push_back(Le32(&c[off]));

        if (type == 2) {
            handleData(code, tid, std::vector<uint8_t>(c.begin() + kHeaderSize, c.end()));
            continue;
        }
        if (type != 1) continue;
        s.awaitingData = false;
        s.framePending = false;  // a new command replaces an unanswered frame request
        handleCommand(code, tid, params);
    }
    return {UsbResult::Ok, length};
}

UsbTransferResult VirtualCamera::classRequest(const SetupPacket& setup, uint8_t* data, size_t length) {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    switch (setup.request) {
    case kReqStillGetStatus: {
        if (!(setup.request_type & 0x80)) break;
        const uint8_t status[4] = {4, 0, static_cast<uint8_t>(kRcOk), static_cast<uint8_t>(kRcOk >> 8)};
        const size_t n = std::min<size_t>(length, sizeof status);
        memcpy(data, status, n);
        return {UsbResult::Ok, n};
    }
    case kReqStillCancel:
        // Cancelling ends at once, so Get Device Status answers OK next.
        if (length >= 6) Note(s, "cancel, transaction " + std::to_string(Le32(data + 2)));
        DropTransaction(s);
        return {UsbResult::Ok, length};
    case kReqStillReset:
        DropTransaction(s);
        LeaveShootingMode(s);
        s.session = false;
        return {UsbResult::Ok, 0};
    default: break;
    }
    return {UsbResult::Stall, 0};
}

void VirtualCamera::busReset() {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    Note(s, "bus reset");
    DropTransaction(s);
    LeaveShootingMode(s);
    s.session = false;
    s.interrupt.phases.clear();
    s.interrupt.offset = 0;
    s.checkEvents.clear();
}

}  // namespace vcam
