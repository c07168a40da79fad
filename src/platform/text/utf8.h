// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UTF-8 for text that comes from devices and is shown to the user.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

// Appends one code point as UTF-8.
inline void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes the UTF-8 sequence at text[*pos] and moves *pos past it, as the
// PTP library reads a string it packs. A bad lead or continuation byte
// yields U+FFFD and moves on by one byte; a whole overlong form, surrogate
// or code point beyond U+10FFFF is one U+FFFD.
inline uint32_t NextCodePoint(std::string_view text, size_t* pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(*pos);
    int extra;
    uint32_t cp, min;
    if (c < 0x80) {
        ++*pos;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
        ++*pos;
        return 0xFFFD;
    }
    for (int i = 1; i <= extra; ++i) {
        if (*pos + size_t(i) >= text.size() || (byte(*pos + size_t(i)) & 0xC0) != 0x80) {
            ++*pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(*pos + size_t(i)) & 0x3F);
    }
    *pos += size_t(extra) + 1;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0xFFFD;
    return cp;
}

// The characters of a text as NextCodePoint reads them.
inline size_t CountCodePoints(std::string_view text) {
    size_t n = 0;
    for (size_t pos = 0; pos < text.size(); ++n) NextCodePoint(text, &pos);
    return n;
}

}  // namespace platform::text
