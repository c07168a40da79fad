#include "platform/usb/libusb_stack.h"

namespace platform::usb {
std::unique_ptr<UsbStack> CreateLibusbStack() { return nullptr; }
}  // namespace platform::usb
