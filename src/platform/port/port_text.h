// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Character rules shared by the port, its templates and its client: blanks
// separate words, and names match without regard to ASCII case.

#include <string_view>

namespace platform::port {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

inline char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

}  // namespace platform::port
