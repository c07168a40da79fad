#include "platform/usb/virtual_stack.h"

namespace platform::usb {
std::unique_ptr<UsbStack> CreateVirtualStack(std::shared_ptr<vcam::VirtualBus>) { return nullptr; }
}  // namespace platform::usb
