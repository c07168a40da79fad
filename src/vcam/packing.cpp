// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/packing.h"

#include <cstdio>
#include <optional>

#include "vcam/ucs2.h"

namespace vcam::detail {

// Turns strings, containers and dates into the byte layouts the responder sends, and reads back
// the strings a host sets. Container builds on Packer, and UnpackString accepts the layout that
// str writes.
void Packer::str(const std::string& s) {
    std::vector<uint16_t> units = Utf8ToUcs2(s);
    if (units.size() > kMaxUnits) units.resize(kMaxUnits);
    if (units.empty()) return u8(0);
    u8(static_cast<uint32_t>(units.size() + 1));
    for (uint16_t c : units) u16(c);
    u16(0);
}

std::vector<uint8_t> Container(uint16_t type, uint16_t code, uint32_t tid, const std::vector<uint32_t>& params,
                               const uint8_t* payload, size_t payload_size) {
    Packer p;
    // The length covers the header too: two parameters and no payload give 12 + 8 = 20.
    p.u32(static_cast<uint32_t>(kHeaderSize + 4 * params.size() + payload_size));
    p.u16(type);
    p.u16(code);
    p.u32(tid);
    for (uint32_t x : params) p.u32(x);
    if (payload_size) p.bytes().insert(p.bytes().end(), payload, payload + payload_size);
    return std::move(p.bytes());
}

bool UnpackString(const std::vector<uint8_t>& d, std::string* out) {
    if (d.empty()) return false;
    const size_t n = d[0];
    // The count includes the terminator, so "AB" has a count of 3 and takes exactly 7 bytes.
    if (d.size() != 1 + 2 * n) return false;
    out->clear();
    if (n == 0) return true;
    if (Le16(&d[1 + 2 * (n - 1)]) != 0) return false;
    std::vector<uint16_t> units;
    for (size_t i = 0; i + 1 < n; ++i) units.push_back(Le16(&d[1 + 2 * i]));
    std::optional<std::string> text = Ucs2ToUtf8(units);
    // out is already cleared by now, so a failed decode leaves it empty.
    if (!text) return false;
    *out = std::move(*text);
    return true;
}

std::string PtpDate(std::time_t t) {
    std::tm tm{};
    // UTC, so the text does not depend on the host's time zone.
    gmtime_r(&t, &tm);
    char text[64];
    snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    return text;
}

}  // namespace vcam::detail
