// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/faults.h"

#include <cerrno>
#include <cstdlib>

namespace vcam {
namespace {

// Turns fault text into Fault records. ParseFaults cuts the text into entries with Split; ParseOne
// cuts an entry at its colons, picks a branch by the first field and checks the number of
// arguments before reading them through Number or Seconds. Records are appended in text order, and
// the first bad entry ends the parse with the earlier ones left in the caller's vector.
std::vector<std::string_view> Split(std::string_view text, std::string_view seps) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || seps.find(text[i]) != std::string_view::npos) {
            // Empty pieces are dropped, so the two adjacent separators in "hang, delay:1:5" still
            // give two entries.
            if (i > start) out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool Number(std::string_view s, uint32_t max, uint32_t* out) {
    if (s.empty() || s.size() > 16) return false;
    std::string str(s);
    char* end = nullptr;
    errno = 0;
    // Base 0 takes decimal and 0x-hex, but also reads a leading 0 as octal: "010" is 8.
    unsigned long long v = strtoull(str.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the value, so the sign is refused here; *end catches
    // trailing characters such as the x in "12x".
    if (errno || *end || str[0] == '-' || v > max) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Seconds with an optional fraction, as whole milliseconds (at most a day).
bool Seconds(std::string_view s, uint32_t* ms) {
    if (s.empty() || s.size() > 16 || s[0] == '-' || s[0] == '+') return false;
    std::string str(s);
    char* end = nullptr;
    errno = 0;
    const double v = strtod(str.c_str(), &end);
    // Written as !(v >= 0) so that NaN, which strtod can parse, fails too. The limit of a day is
    // 86400000 ms, which fits uint32_t.
    if (errno || *end || !(v >= 0) || v > 86400) return false;
    *ms = static_cast<uint32_t>(v * 1000 + 0.5);
    return true;
}

bool ParseOne(std::string_view entry, Fault* f) {
    std::vector<std::string_view> field;
    size_t start = 0;
    for (size_t i = 0; i <= entry.size(); ++i) {
        if (i == entry.size() || entry[i] == ':') {
            // Empty fields are kept, unlike in Split, so "fail::5" has two arguments and fails on
            // the empty one instead of shifting the rest. At least one field is always pushed, so
            // field[0] exists.
            field.push_back(entry.substr(start, i - start));
            start = i + 1;
        }
    }
    const std::string_view name = field[0];
    const size_t args = field.size() - 1;
    // c starts at 1 because it is the count when the optional last field is left out.
    uint32_t a = 0, b = 0, c = 1;
    auto code16 = [](std::string_view s, uint32_t* v) { return Number(s, 0xFFFF, v); };
    if (name == "fail") {
        if (args < 2 || args > 3 || !code16(field[1], &a) || !code16(field[2], &b)) return false;
        if (args == 3 && (!Number(field[3], 0xFFFFFFFF, &c) || c == 0)) return false;
        *f = {Fault::Kind::Fail, uint16_t(a), uint16_t(b), c, 0};
    } else if (name == "hang") {
        if (args) return false;
        *f = {Fault::Kind::Hang, 0, 0, 0, 0};
    } else if (name == "hang-after" || name == "unplug-after") {
        if (args != 2 || !code16(field[1], &a) || !Number(field[2], 0xFFFFFFFF, &c) || c == 0) return false;
        *f = {name == "hang-after" ? Fault::Kind::HangAfter : Fault::Kind::UnplugAfter, uint16_t(a), 0, c, 0};
    } else if (name == "replug-after") {
        if (args != 3 || !code16(field[1], &a) || !Number(field[2], 0xFFFFFFFF, &c) || c == 0 || !Seconds(field[3], &b))
            return false;
        *f = {Fault::Kind::ReplugAfter, uint16_t(a), 0, c, b};
    } else if (name == "delay") {
        if (args < 2 || args > 3 || !code16(field[1], &a) || !Number(field[2], 0xFFFFFFFF, &b)) return false;
        if (args == 3 && (!Number(field[3], 0xFFFFFFFF, &c) || c == 0)) return false;
        *f = {Fault::Kind::Delay, uint16_t(a), 0, c, b};
    } else if (name == "short-block" || name == "over-count") {
        if (args < 1 || args > 2 || !Number(field[1], 0xFFFFFFFF, &c) || c == 0) return false;
        // The default is set before the optional field is read: "over-count:2" gives 100 and
        // "short-block:2" gives 0, which means half. An explicit 0 is refused.
        b = name == "over-count" ? 100 : 0;
        if (args == 2 && (!Number(field[2], 0xFFFFFFFF, &b) || b == 0)) return false;
        *f = {name == "short-block" ? Fault::Kind::ShortBlock : Fault::Kind::OverCount, 0, 0, c, b};
    } else if (name == "fail-block") {
        b = 0x2002;
        if (args < 1 || args > 2 || !Number(field[1], 0xFFFFFFFF, &c) || c == 0) return false;
        if (args == 2 && !code16(field[2], &b)) return false;
        *f = {Fault::Kind::FailBlock, 0, uint16_t(b), c, 0};
    } else if (name == "check-event-empty-data") {
        if (args) return false;
        *f = {Fault::Kind::CheckEventEmptyData, 0, 0, 0, 0};
    } else if (name == "transfer-request") {
        if (args != 1) return false;
        // A count of 0 is how the record says never, so a written 0 is refused below.
        if (field[1] == "never")
            c = 0;
        else if (!Number(field[1], 0xFFFFFFFF, &c) || c == 0)
            return false;
        *f = {Fault::Kind::TransferRequestPoll, 0, 0, c, 0};
    } else if (name == "transfer-request-type") {
        if (args != 1 || !code16(field[1], &b)) return false;
        *f = {Fault::Kind::TransferRequestType, 0, 0, 0, b};
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool ParseFaults(std::string_view text, std::vector<Fault>* faults, std::string* error) {
    for (std::string_view entry : Split(text, ",; \t\n")) {
        Fault f;
        if (!ParseOne(entry, &f)) {
            if (error) *error = std::string(entry);
            return false;
        }
        faults->push_back(f);
    }
    return true;
}

}  // namespace vcam
