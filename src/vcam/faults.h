// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Faults that a test can inject into a virtual camera.
//
// Text syntax (SNAPDECK_VIRTUAL_FAULTS): entries separated by ',' ';' or
// blanks, fields by ':'; numbers decimal or 0x-hex; n counts from 1.
//   fail:<op>:<code>[:<n>]      answer the next n requests of <op> with
//                               <code> and no data phase (n default 1)
//   hang                        stop answering at once: every transfer NAKs
//   hang-after:<op>:<n>         answer <op> n times, then stop answering
//                               (once that response has been read)
//   unplug-after:<op>:<n>       the same, but the camera leaves the bus
//   replug-after:<op>:<n>:<s>   leaves the bus likewise and comes back <s>
//                               seconds later (fractions allowed), switched
//                               off and on: no session
//   delay:<op>:<ms>[:<n>]       the n-th request of <op> (default the
//                               first) is answered <ms> milliseconds late;
//                               later answers queue behind it
//   short-block:<n>[:<bytes>]   the n-th GetPartialObject delivers <bytes>
//                               fewer bytes (default: half) and says so
//   fail-block:<n>[:<code>]     the n-th GetPartialObject answers <code>
//                               (default 0x2002) with no data
//   over-count:<n>[:<extra>]    the n-th GetPartialObject reports <extra>
//                               (default 100) bytes more than it sent
//   check-event-empty-data      CheckEvent without an event sends an empty
//                               data phase instead of none
//   transfer-request:<n>|never  the transfer request 0xC009 comes with the
//                               n-th CheckEvent after a capture, or never
//   transfer-request-type:<t>   the transfer request's container type
// Example: "fail:0x1001:0x2002:1,hang-after:0x901B:3"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vcam {

struct Fault {
    enum class Kind {
        Fail,  // op, code, count
        Hang,
        HangAfter,    // op, count
        UnplugAfter,  // op, count
        ReplugAfter,  // op, count, value = milliseconds away
        Delay,        // op, count = request number, value = milliseconds
        ShortBlock,   // count = block number, value = bytes missing (0: half)
        FailBlock,    // count = block number, code
        OverCount,    // count = block number, value = extra bytes
        CheckEventEmptyData,
        TransferRequestPoll,  // count = poll number, 0 = never
        TransferRequestType,  // value = container type
    };
    Kind kind = Kind::Fail;
    uint16_t op = 0;
    uint16_t code = 0;
    uint32_t count = 1;
    uint32_t value = 0;
};

// Parses the text syntax above. Returns false on the first bad entry, with
// its text in *error; entries before it are in *faults.
bool ParseFaults(std::string_view text, std::vector<Fault>* faults, std::string* error = nullptr);

}  // namespace vcam
