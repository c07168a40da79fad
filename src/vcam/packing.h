// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Container and dataset packing as the camera sends them: little-endian
// fields, PTP strings in UCS-2, the USB container header.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vcam::detail {

inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxUnits = 254;  // a count byte, the terminator included

// Little-endian dataset fields.
class Packer {
public:
    void u8(uint32_t v) { m_b.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) { u8(v), u8(v >> 8); }
    void u32(uint32_t v) { u16(v), u16(v >> 16); }
    void u64(uint64_t v) { u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32)); }
    // A PTP string: a count byte, UCS-2 units, the terminator; cut to fit.
    void str(const std::string& s);
    void arr16(const std::vector<uint16_t>& v) {
        u32(static_cast<uint32_t>(v.size()));
        for (uint16_t x : v) u16(x);
    }
    void arr32(const std::vector<uint32_t>& v) {
        u32(static_cast<uint32_t>(v.size()));
        for (uint32_t x : v) u32(x);
    }
    std::vector<uint8_t>& bytes() { return m_b; }

private:
    std::vector<uint8_t> m_b;
};

inline uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A whole USB container: header, parameters, then the payload.
std::vector<uint8_t> Container(uint16_t type, uint16_t code, uint32_t tid, const std::vector<uint32_t>& params,
                               const uint8_t* payload = nullptr, size_t payload_size = 0);

// Decodes a PTP string that must fill the payload exactly. Surrogate units
// are refused: they are no UCS-2 characters.
bool UnpackString(const std::vector<uint8_t>& d, std::string* out);

// A PTP date-time string, "YYYYMMDDThhmmss".
std::string PtpDate(std::time_t t);

}  // namespace vcam::detail
