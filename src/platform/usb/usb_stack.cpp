// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/usb/usb_stack.h"

#include <cstring>

#include "platform/usb/libusb_stack.h"
#include "platform/usb/virtual_stack.h"

namespace platform::usb {

// Holds the parts of the stack interface that need no particular implementation: fixed texts for
// error numbers, a presence check built on the virtual bus-walk calls, and the choice of an
// implementation by name.
const char* UsbErrorText(long error, const char* fallback) {
    switch (error) {
    case kUsbErrNone: return "No error";
    case kUsbErrTimeout: return "Timeout";
    case kUsbErrStall: return "Endpoint stalled";
    case kUsbErrOverflow: return "Data overrun (babble)";
    case kUsbErrNoDevice: return "No device (unplugged)";
    case kUsbErrBusy: return "Device busy (held by another program)";
    case kUsbErrAccess: return "Access denied";
    case kUsbErrIo: return "I/O error";
    case kUsbErrNotFound: return "Not found";
    case kUsbErrNoMem: return "Out of memory";
    case kUsbErrInvalid: return "Invalid parameter";
    case kUsbErrNotSupported: return "Not supported";
    }
    return fallback;
}

bool UsbStack::deviceAttached(UsbDevice* device) {
    lockDeviceList();
    bool found = false;
    // The handle is only compared, never followed, so one for a departed device may be passed. The
    // step runs before the test, so a match still costs one more nextDevice() call.
    for (UsbDevice* d = nextDevice(nullptr); d && !found; d = nextDevice(d)) found = d == device;
    unlockDeviceList();
    return found;
}

std::unique_ptr<UsbStack> CreateUsbStack(const char* name) {
    // Null is ruled out first because strcmp() must not be given a null pointer.
    if (!name || !*name || strcmp(name, "libusb") == 0) return CreateLibusbStack();
    if (strcmp(name, "virtual") == 0) return CreateVirtualStack();
    return nullptr;
}

}  // namespace platform::usb
