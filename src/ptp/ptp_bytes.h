// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Byte-order helpers and a bounds-checked reader for containers and
// datasets. Internal to the PTP library.

#include <cstddef>
#include <cstdint>

namespace ptp_detail {

inline uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void putLe16(unsigned char* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void putLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Reads fixed-width fields in the dataset's byte order. Every read checks
// the bytes left and fails without moving when they are too few.
class Reader {
public:
    Reader(const unsigned char* data, size_t len, bool bigEndian)
        : m_data(data), m_len(data ? len : 0), m_be(bigEndian) {}

    size_t left() const { return m_len - m_pos; }
    const unsigned char* here() const { return m_data + m_pos; }
    bool bigEndian() const { return m_be; }

    // Reads an unsigned number of width bytes (1..8).
    bool uint(size_t width, uint64_t& v) {
        if (width > left()) return false;
        v = 0;
        for (size_t i = 0; i < width; ++i) {
            const uint64_t b = m_data[m_pos + i];
            v |= m_be ? b << (8 * (width - 1 - i)) : b << (8 * i);
        }
        m_pos += width;
        return true;
    }
    bool u8(uint8_t& v) { return narrow(1, v); }
    bool u16(uint16_t& v) { return narrow(2, v); }
    bool u32(uint32_t& v) { return narrow(4, v); }
    bool u64(uint64_t& v) { return uint(8, v); }

private:
    template <typename T>
    bool narrow(size_t width, T& v) {
        uint64_t w;
        if (!uint(width, w)) return false;
        v = T(w);
        return true;
    }

    const unsigned char* m_data;
    size_t m_len;
    size_t m_pos = 0;
    bool m_be;
};

}  // namespace ptp_detail
