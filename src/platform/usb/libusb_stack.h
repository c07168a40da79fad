// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <memory>

#include "platform/usb/usb_stack.h"

namespace platform::usb {

// The stack for real cameras, over libusb-1.0. Only a still-image interface
// (class 6) that is the first interface of the first configuration is ever
// claimed; a kernel driver bound to it is detached and re-attached at close.
std::unique_ptr<UsbStack> CreateLibusbStack();

// Maps a libusb error code (LIBUSB_ERROR_*, 0 for success) to the stack's
// error number.
long UsbErrorFromLibusb(int libusb_error);

}  // namespace platform::usb
