// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One IN endpoint of the camera: the phases waiting to go out, cut into
// packets of the endpoint's size as a device controller sends them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "vcam/usb_types.h"

namespace vcam::detail {

struct InPipe {
    uint16_t packetSize = 512;
    std::deque<std::vector<uint8_t>> phases;
    size_t offset = 0;  // into phases.front()

    bool empty() const { return phases.empty(); }
    void finishPacket(size_t packet) {
        // A short packet (or the zero-length one) ends the phase; a full
        // last packet leaves the zero-length packet still to send.
        if (packet < packetSize) {
            phases.pop_front();
            offset = 0;
        }
    }
    UsbTransferResult take(uint8_t* buffer, size_t length) {
        if (phases.empty()) return {UsbResult::Nak, 0};
        size_t got = 0;
        for (;;) {
            const std::vector<uint8_t>& p = phases.front();
            const size_t packet = std::min<size_t>(packetSize, p.size() - offset);
            if (packet > length - got) {
                const size_t fit = length - got;
                if (fit) memcpy(buffer + got, p.data() + offset, fit);
                offset += packet;
                finishPacket(packet);
                return {UsbResult::Overflow, length};
            }
            if (packet) memcpy(buffer + got, p.data() + offset, packet);
            got += packet;
            offset += packet;
            finishPacket(packet);
            if (packet < packetSize || got == length || phases.empty()) return {UsbResult::Ok, got};
        }
    }
};

}  // namespace vcam::detail
