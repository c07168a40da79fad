#pragma once
#include <memory>

#include "platform/usb/usb_stack.h"

namespace platform::usb {
// The stack for real cameras, over libusb-1.0.
std::unique_ptr<UsbStack> CreateLibusbStack();
}  // namespace platform::usb
