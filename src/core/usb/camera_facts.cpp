// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/usb/camera_facts.h"

#include <cstdint>
#include <vector>

#include "platform/text/utf8.h"
#include "ptp/ptp.h"

using namespace platform::usb;

namespace {

// One code point from UTF-8 at text[*pos], advancing *pos; U+FFFD for a
// malformed, overlong or surrogate sequence (one byte is skipped).
uint32_t NextCodePoint(std::string_view text, size_t* pos) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the ASCII test below
    // without this cast.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(*pos);
    size_t length = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    // Length 0 means a stray continuation byte or an impossible lead. The second test keeps a
    // sequence cut off by the end of the text from being read past it.
    if (length == 0 || *pos + length > text.size()) {
        ++*pos;
        return 0xFFFD;
    }
    // The shift leaves just the lead's payload bits: for C3 A9 the mask is 0x1F, giving 3, and the
    // loop then makes 3 << 6 | 0x29 = 0xE9.
    uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(*pos + i) & 0xC0) != 0x80) {
            // Skipping only the lead lets a good character right after it survive: E2 41 42 gives
            // U+FFFD, then "AB".
            ++*pos;
            return 0xFFFD;
        }
        cp = cp << 6 | (byte(*pos + i) & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast holds the smallest code point that needs each length, so C0 AF, which decodes to
    // 0x2F, is refused as overlong.
    if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
        ++*pos;
        return 0xFFFD;
    }
    *pos += length;
    return cp;
}

// Tab and line breaks fall in the first range too, so PlainCameraText has to test Blank before
// this.
bool Dropped(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) ||        // control characters
           (cp >= 0x200B && cp <= 0x200F) ||                // zero-width and direction marks
           (cp >= 0x202A && cp <= 0x202E) ||                // embeddings and overrides
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;  // isolates, byte-order mark
}

bool Blank(uint32_t cp) { return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == 0xA0; }

// A string_view must not be built from a null pointer, so an absent field becomes an empty text
// here.
std::string Plain(const char* text) { return text ? PlainCameraText(text) : std::string(); }

}  // namespace

const char* SessionStateText(SessionState state) {
    switch (state) {
    case SessionState::Open: return "Session open";
    case SessionState::Shooting: return "In shooting mode";
    case SessionState::NotAnswering: return "Not answering";
    case SessionState::Disconnected: break;
    }
    return "Disconnected \u2014 waiting for the camera";
}

SessionState StateOf(const CameraSession& session) {
    // The order sets the precedence: a lost link hides a time-out, and a time-out hides shooting
    // mode.
    if (!session.usb || session.usb->gone) return SessionState::Disconnected;
    if (session.usb->lastTimedOut) return SessionState::NotAnswering;
    return session.shootingMode ? SessionState::Shooting : SessionState::Open;
}

std::string PlainCameraText(std::string_view text, size_t max) {
    std::vector<uint32_t> kept;  // one more than fits tells that it was cut
    bool blank = false;
    // Stopping once more than max code points are kept bounds the work and memory however long the
    // camera's text is.
    for (size_t pos = 0; pos < text.size() && kept.size() <= max;) {
        const uint32_t cp = NextCodePoint(text, &pos);
        if (Blank(cp)) {
            // White space is only remembered here and written before the next kept character, so
            // none leads or trails: "  a \t b " becomes "a b".
            blank = !kept.empty();
            continue;
        }
        if (Dropped(cp)) continue;
        if (blank) kept.push_back(' ');
        blank = false;
        kept.push_back(cp);
    }
    // The ellipsis counts towards max: with max 4, "abcdef" becomes "abc…". A blank left at the
    // cut is removed first, so "ab cdef" becomes "ab…".
    if (kept.size() > max && max > 0) {
        kept.resize(max - 1);
        if (!kept.empty() && kept.back() == ' ') kept.pop_back();
        kept.push_back(0x2026);
    }
    std::string out;
    for (uint32_t cp : kept) platform::text::AppendUtf8(out, cp);
    return out;
}

// The session must hold its PTP parameters, as they are read unchecked; the link may be missing,
// which just leaves location empty.
CameraFacts GatherCameraFacts(const CameraSession& session) {
    CameraFacts facts;
    const PTPDeviceInfo& info = session.ptp->deviceinfo;
    facts.manufacturer = Plain(info.Manufacturer);
    facts.model = Plain(info.Model);
    facts.firmware = Plain(info.DeviceVersion);
    facts.serial = Plain(info.SerialNumber);
    if (const UsbLink* link = session.usb; link && link->stack && link->device) {
        const DeviceAttrs attrs = link->stack->deviceAttrs(link->device);
        // Bus number 0 counts as unknown, and the ports are then left out as well.
        if (attrs.bus) {
            facts.location = "Bus " + std::to_string(attrs.bus);
            if (!attrs.ports.empty()) {
                facts.location += ", port ";
                for (size_t i = 0; i < attrs.ports.size(); ++i)
                    facts.location += (i ? "." : "") + std::to_string(attrs.ports[i]);
            }
        }
    }
    return facts;
}
