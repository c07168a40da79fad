// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "virtual-usb" stack: UsbStack over a vcam::VirtualBus, so the program
// and its tests reach the built-in virtual camera through the same code as a
// real one. Transfers block on the bus's clock (a manual clock in tests lets
// a NAK time-out pass at once).

#include <memory>

#include "platform/usb/usb_stack.h"

namespace vcam {
class VirtualBus;
}

namespace platform::usb {
// The stack over the given bus, or over the bus the environment describes
// (SNAPDECK_VIRTUAL_*) when none is given. Never null; open() always
// succeeds.
std::unique_ptr<UsbStack> CreateVirtualStack(std::shared_ptr<vcam::VirtualBus> bus = nullptr);
}  // namespace platform::usb
