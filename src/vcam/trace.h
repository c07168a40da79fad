// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera's record of every PTP container it received and sent.
//
// Text form, one line per container (what SNAPDECK_VIRTUAL_TRACE receives):
//   <dir> <TYPE> 0x<CODE> tid=<decimal>[ p=0x<P1>[,0x<P2>...]][ len=<decimal>]
// dir is "recv" (host to camera, bulk OUT) or "send" (camera to host, bulk or
// interrupt IN); TYPE is CMD, DATA, RESP or EVENT (or T<n> for another
// container type); CODE is the operation, response or event code in four
// upper-case hex digits, parameters in upper-case hex without padding. DATA
// lines carry len= (the container length, header included) and no p=; a
// CheckEvent data phase also names the event it holds: event=0x<CODE>.
// Examples:
//   recv CMD 0x1002 tid=0 p=0x1
//   send RESP 0x2001 tid=0
//   send DATA 0x1001 tid=1 len=312
//   send EVENT 0x4006 tid=7 p=0xD045
//   send DATA 0x9013 tid=12 len=28 event=0xC009
// A line starting with "#" is a note (an injected fault that fired, a fault
// entry that could not be read).

#include <cstdint>
#include <string>
#include <vector>

namespace vcam {

enum class ContainerType : uint16_t { Command = 1, Data = 2, Response = 3, Event = 4 };

struct TraceEntry {
    enum class Direction { Received, Sent };
    Direction direction = Direction::Received;
    uint16_t type = 0;  // raw container type (1 to 4 normally)
    uint16_t code = 0;
    uint32_t transaction_id = 0;
    std::vector<uint32_t> params;  // empty for data containers
    uint32_t length = 0;           // the container's length field
    bool interrupt = false;        // sent on the interrupt pipe
    uint16_t event = 0;            // the event inside a CheckEvent data phase, 0 if none
    std::string note;              // set for note lines only ("# ...")
};

// The entry's line, without a newline.
std::string FormatTraceLine(const TraceEntry& entry);

}  // namespace vcam
