// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/trace.h"

#include <cstdio>

namespace vcam {

// Builds the one text line for a trace entry. A note wins over all other fields and returns at
// once. Otherwise direction, type, code and transaction id come first; type 2 then adds its length
// and a nonzero event, while other types list their parameters.
std::string FormatTraceLine(const TraceEntry& e) {
    if (!e.note.empty()) return "# " + e.note;
    std::string line = e.direction == TraceEntry::Direction::Received ? "recv " : "send ";
    switch (e.type) {
    case 1: line += "CMD"; break;
    case 2: line += "DATA"; break;
    case 3: line += "RESP"; break;
    case 4: line += "EVENT"; break;
    default:
        // Appended in two steps: "T" + to_string() trips GCC 12's -Wrestrict.
        line += 'T';
        line += std::to_string(e.type);
        break;
    }
    char buf[64];
    snprintf(buf, sizeof buf, " 0x%04X tid=%u", e.code, e.transaction_id);
    line += buf;
    if (e.type == 2) {
        line += " len=" + std::to_string(e.length);
        if (e.event) {
            snprintf(buf, sizeof buf, " event=0x%04X", e.event);
            line += buf;
        }
    } else if (!e.params.empty()) {
        for (size_t i = 0; i < e.params.size(); ++i) {
            // Only the first parameter takes " p=", so 1 and 2 give " p=0x1,0x2".
            snprintf(buf, sizeof buf, "%s0x%X", i ? "," : " p=", e.params[i]);
            line += buf;
        }
    }
    return line;
}

}  // namespace vcam
