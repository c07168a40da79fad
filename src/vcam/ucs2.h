// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text as the camera keeps it (UTF-8) and as PTP carries it (UCS-2).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcam {

// UTF-8 to UCS-2 units, no terminator. Characters outside the Basic
// Multilingual Plane and malformed bytes become U+FFFD: UCS-2 has no unit
// for them.
std::vector<uint16_t> Utf8ToUcs2(std::string_view text);

// UCS-2 units to UTF-8; nullopt when a unit is a surrogate, which is no
// UCS-2 character.
std::optional<std::string> Ucs2ToUtf8(const std::vector<uint16_t>& units);

}  // namespace vcam
