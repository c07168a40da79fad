#pragma once
#include <memory>

#include "platform/usb/usb_stack.h"

namespace vcam {
class VirtualBus;
}

namespace platform::usb {
// The stack over the built-in virtual bus. The bus from the environment
// (SNAPDECK_VIRTUAL_*) when none is given.
std::unique_ptr<UsbStack> CreateVirtualStack(std::shared_ptr<vcam::VirtualBus> bus = nullptr);
}  // namespace platform::usb
