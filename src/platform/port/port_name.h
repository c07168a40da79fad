// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One instance per camera: the port of an instance that serves the camera
// with a given serial number has a name of its own, so that several run at
// once and a script addresses one; without a serial number it is the
// program's one port.

#include <string>
#include <string_view>

namespace platform::port {

inline constexpr size_t kMaxSerialLength = 64;

// Whether a serial number can name a port: 1 to kMaxSerialLength letters,
// digits, '.', '_' or '-' (it becomes part of a file name).
bool SerialUsable(std::string_view serial);
// kPortBaseName for an empty serial number, else kPortBaseName + "-" +
// serial. The serial number must be usable.
std::string PortNameFor(std::string_view serial);
// "Snapdeck is already running (headless, pid 12)" from the running
// instance's owner text ("<kind> <pid>", CommandPort::runningOwner()),
// "Snapdeck is already running" when it is empty.
std::string AlreadyRunningText(std::string_view owner);

}  // namespace platform::port
