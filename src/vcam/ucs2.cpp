// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/ucs2.h"

namespace vcam {
namespace {

// Converts text between UTF-8 and 16-bit units, one direction per function, with a shared
// surrogate test. The two directions treat what they cannot convert differently: decoding puts a
// replacement unit in its place and goes on, while encoding gives up the whole string. Neither
// keeps state between calls.
constexpr uint16_t kReplacement = 0xFFFD;

bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c < 0xE000; }

}  // namespace

std::vector<uint16_t> Utf8ToUcs2(std::string_view text) {
    std::vector<uint16_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        int extra;
        uint32_t cp, min;
        if (c < 0x80) {
            out.push_back(c);
            ++p;
            continue;
        }
        if ((c & 0xE0) == 0xC0)
            extra = 1, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0)
            extra = 2, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0)
            extra = 3, cp = c & 0x07, min = 0x10000;
        else {
            out.push_back(kReplacement);
            ++p;
            continue;
        }
        int i = 1;
        // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 0x82, then 0x20AC.
        for (; i <= extra && p + i < end && (p[i] & 0xC0) == 0x80; ++i) cp = cp << 6 | (p[i] & 0x3F);
        if (i <= extra) {  // cut short: one replacement for the bytes read
            out.push_back(kReplacement);
            // Only the lead and its accepted continuation bytes are skipped, so E2 82 41 gives one
            // replacement and then 'A'.
            p += i;
            continue;
        }
        p += extra + 1;
        // Below min means an overlong form: C0 80 decodes to 0, but a two-byte form starts at
        // 0x80, so it is replaced.
        out.push_back(cp < min || cp > 0xFFFF || IsSurrogate(cp) ? kReplacement : static_cast<uint16_t>(cp));
    }
    return out;
}

std::optional<std::string> Ucs2ToUtf8(const std::vector<uint16_t>& units) {
    std::string out;
    for (uint16_t u : units) {
        if (IsSurrogate(u)) return std::nullopt;
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | u >> 6));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | u >> 12));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

}  // namespace vcam
