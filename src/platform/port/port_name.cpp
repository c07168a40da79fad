// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/port/port_name.h"

#include "platform/port/command_port.h"

namespace platform::port {

// Rules and texts for naming one port per serial number and for telling a user that an instance
// already has it. A name made only of dots is refused, so "." and ".." fail although each
// character passes.
bool SerialUsable(std::string_view serial) {
    if (serial.empty() || serial.size() > kMaxSerialLength) return false;
    for (char c : serial) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    // Dots alone are no serial number.
    return serial.find_first_not_of('.') != std::string_view::npos;
}

std::string PortNameFor(std::string_view serial) {
    if (serial.empty()) return kPortBaseName;
    return std::string(kPortBaseName) + "-" + std::string(serial);
}

std::string AlreadyRunningText(std::string_view owner) {
    std::string text = "Snapdeck is already running";
    if (owner.empty()) return text;
    // For "headless 12" the space is at 8, which gives "(headless, pid 12)"; text without a space
    // goes into the parentheses whole.
    const size_t space = owner.find(' ');
    if (space == std::string_view::npos) return text + " (" + std::string(owner) + ")";
    return text + " (" + std::string(owner.substr(0, space)) + ", pid " + std::string(owner.substr(space + 1)) + ")";
}

}  // namespace platform::port
